# make run    build, then start the program on the bundled examples
# make test   build, then run every test (also under the sanitizers)
# make bench  time the output run against the floor of copying its file
# make fuzz   run every fuzz target for a bounded time
# make install (PREFIX=/usr/local)

BUILD  ?= build
SANBUILD ?= build-asan
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-fast bench fuzz install clean

all: build

build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD)

run: build
	cd examples && ../$(BUILD)/tabulon

test: build
	@cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTABULON_SANITIZE=ON >/dev/null
	@cmake --build $(SANBUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS)

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench:
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABULON_BENCH=ON >/dev/null
	@cmake --build build-bench
	@cmake --build build-bench --target bench

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD) build-bench build-fuzz
