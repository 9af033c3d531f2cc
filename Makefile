# make run    build, then start the program on the bundled examples
# make test   build (warnings are errors), then run every test (also under
#             the sanitizers, and built with clang) and the checks of the
#             fence and the format
# make test-fast  the release build and its tests only
# make format reformat the C++ files as the format check wants them
# make bench  time the output run against the floor of copying its file
# make fuzz   run every fuzz target for a bounded time
# make install (PREFIX=/usr/local)
# make deb    build the Debian package (in build/) and check it with lintian
#
# Each first installs the Debian packages it needs where any are missing
# (scripts/ensure-packages holds the list).

BUILD  ?= build
SANBUILD ?= build-asan
# The second compiler's tree, and the ThreadSanitizer's.
CLANGBUILD ?= build-clang
TSANBUILD ?= build-tsan
CLANGXX ?= clang++
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-fast format bench fuzz install deb clean
# Quiet sub-makes under the Unix Makefiles generator.
MAKEFLAGS += --no-print-directory
FUZZ_SECONDS ?= 60

# Ninja where it is installed, Unix Makefiles otherwise, or CMAKE_GENERATOR
# as given. A build directory keeps the generator it was first configured
# with (CMake cannot switch).
CMAKE_GENERATOR ?= $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)
configure = cmake -S . -B $(1) $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(CMAKE_GENERATOR)") $(2) >/dev/null
RELEASE = -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
# The test builds make every warning an error; building to run or install
# does not, so a newer compiler's new warning cannot stop a user. Switching
# $(BUILD) between the two rebuilds it.
PROGRAMS = $(RELEASE) -DTABULON_WERROR=OFF
TESTING = -DTABULON_WERROR=ON
# Why tests were skipped, as they said it (ctest shows only that they were).
skips = @grep -h '^SKIPPED:' $(1)/Testing/Temporary/LastTest.log 2>/dev/null | sort -u || true

all: build

build:
	@scripts/ensure-packages build
	@$(call configure,$(BUILD),$(PROGRAMS))
	@cmake --build $(BUILD) --parallel $(JOBS)

run:
	@scripts/ensure-packages build
	@$(call configure,$(BUILD),$(PROGRAMS))
	@cmake --build $(BUILD) --parallel $(JOBS) --target programs
	cd examples && ../$(BUILD)/tabulon

# The packages come first: without GoogleTest the build leaves the tests out.
# Beside the release tree and the AddressSanitizer's, the tree is built with
# clang as well and all its tests run (a minute: cheaper than finding what
# only one compiler gets wrong later), and the unit tests, which include
# every test that starts a thread (the print file's block writer), run
# under ThreadSanitizer; that tree builds the test program only.
test:
	@scripts/ensure-packages test
	@$(call configure,$(BUILD),$(RELEASE) $(TESTING))
	@cmake --build $(BUILD) --parallel $(JOBS)
	@$(call configure,$(SANBUILD),-DCMAKE_BUILD_TYPE=Debug -DTABULON_SANITIZE=ON $(TESTING))
	@cmake --build $(SANBUILD) --parallel $(JOBS)
	@$(call configure,$(CLANGBUILD),-DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_BUILD_TYPE=Release $(TESTING))
	@cmake --build $(CLANGBUILD) --parallel $(JOBS)
	@$(call configure,$(TSANBUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABULON_TSAN=ON $(TESTING))
	@cmake --build $(TSANBUILD) --parallel $(JOBS) --target tabulon_tests
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	ctest --test-dir $(SANBUILD) --output-on-failure --no-tests=error -j $(JOBS)
	ctest --test-dir $(CLANGBUILD) --output-on-failure --no-tests=error -j $(JOBS)
	ctest --test-dir $(TSANBUILD) --output-on-failure --no-tests=error -j $(JOBS) -L unit
	$(call skips,$(BUILD))

test-fast:
	@scripts/ensure-packages test
	@$(call configure,$(BUILD),$(RELEASE) $(TESTING))
	@cmake --build $(BUILD) --parallel $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	$(call skips,$(BUILD))

# What the format check (tests/format) finds, fixed in place.
format:
	@scripts/ensure-packages test
	sh tests/format/check_format.sh --fix .

bench:
	@scripts/ensure-packages bench
	@$(call configure,build-bench,-DCMAKE_BUILD_TYPE=Release -DTABULON_BENCH=ON)
	@cmake --build build-bench --parallel $(JOBS)
	@cmake --build build-bench --target bench

# Each fuzz target runs for FUZZ_SECONDS on a scratch copy of its corpus
# (absolute paths: the targets work in a scratch directory of their own).
# An input that makes it fail is left in fuzz/found/; once the fault is
# fixed, move it into fuzz/corpus/<target>/ so the tests replay it.
fuzz:
	@scripts/ensure-packages fuzz
	@CXX=clang++ $(call configure,build-fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTABULON_FUZZ=ON -DTABULON_TESTS=OFF)
	@cmake --build build-fuzz --parallel $(JOBS)
	@mkdir -p fuzz/found
	@set -e; for f in build-fuzz/fuzz/fuzz_*; do \
	  t=$${f##*/fuzz_}; work=$(CURDIR)/build-fuzz/corpus-$$t; mkdir -p $$work; \
	  cp -n fuzz/corpus/$$t/* $$work/ 2>/dev/null || true; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $$f $$work -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -artifact_prefix=$(CURDIR)/fuzz/found/$$t- -print_final_stats=1 2>&1 | tail -3; \
	done

install: build
	cmake --install $(BUILD)

# CPack builds the package from the install rules (cmake/package.cmake);
# lintian's errors fail the target, its warnings are shown.
deb:
	@scripts/ensure-packages deb
	@$(call configure,$(BUILD),$(PROGRAMS))
	@cmake --build $(BUILD) --parallel $(JOBS) --target programs
	@rm -f $(BUILD)/tabulon_*.deb
	@cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/tabulon_*.deb
	@echo "Install it with: apt-get install ./$$(ls $(BUILD)/tabulon_*.deb)"

clean:
	rm -rf $(BUILD) $(SANBUILD) $(CLANGBUILD) $(TSANBUILD) build-bench build-fuzz
