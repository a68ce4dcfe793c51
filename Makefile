# Set-up, build, demo and tests.  Every target installs what is missing first and is quiet
# when there is nothing to do.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_QUIET = -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF

.PHONY: all deps deps-test build demo test test-unit test-m32 asan fuzz clean

all: build

# Building and running need fewer packages than the tests (qemu-user, clang, multilib).
deps:
	@bash scripts/deps.sh build

deps-test:
	@bash scripts/deps.sh test

$(BUILD)/CMakeCache.txt: | deps
	@cmake --preset default $(CMAKE_QUIET) >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j$(JOBS) -- -s --no-print-directory

demo: build
	@bash scripts/demo.sh $(BUILD)

test-unit: deps-test build
	@ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure

# The record layout checked on a 32-bit x86 build, run under qemu-i386.
test-m32: deps-test
	@test -f build-m32/CMakeCache.txt || cmake --preset m32 $(CMAKE_QUIET) >/dev/null
	@cmake --build build-m32 -j$(JOBS) -- -s --no-print-directory
	@ctest --test-dir build-m32 --output-on-failure

test: test-m32 test-unit

asan: deps-test
	@test -f build-asan/CMakeCache.txt || cmake --preset asan $(CMAKE_QUIET) >/dev/null
	@cmake --build build-asan -j$(JOBS) -- -s --no-print-directory
	@ctest --test-dir build-asan -j$(JOBS) --output-on-failure

clean:
	@rm -rf $(BUILD) build-m32 build-asan

# libFuzzer harnesses (clang, ASan + UBSan) in build-fuzz; bench/fuzz.sh runs them.
fuzz: deps-test
	@test -f build-fuzz/CMakeCache.txt || cmake --preset fuzz $(CMAKE_QUIET) >/dev/null
	@cmake --build build-fuzz -j$(JOBS) -- -s --no-print-directory
