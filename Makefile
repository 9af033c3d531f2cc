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
FUZZ_SECONDS ?= 60

all: build

build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD)

run:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) --target tabulon tabulon-import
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

# Each fuzz target runs for FUZZ_SECONDS on a scratch copy of its corpus
# (absolute paths: the targets work in a scratch directory of their own).
# An input that makes it fail is left in fuzz/found/; once the fault is
# fixed, move it into fuzz/corpus/<target>/ so the tests replay it.
fuzz:
	@CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABULON_FUZZ=ON -DTABULON_TESTS=OFF >/dev/null
	@cmake --build build-fuzz
	@mkdir -p fuzz/found
	@set -e; for f in build-fuzz/fuzz/fuzz_*; do \
	  t=$${f##*/fuzz_}; work=$(CURDIR)/build-fuzz/corpus-$$t; mkdir -p $$work; \
	  cp -n fuzz/corpus/$$t/* $$work/ 2>/dev/null || true; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $$f $$work -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -artifact_prefix=$(CURDIR)/fuzz/found/$$t- -print_final_stats=1 2>&1 | tail -3; \
	done

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD) build-bench build-fuzz
