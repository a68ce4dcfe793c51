# Set-up, build, demo and tests.  Every target installs what is missing first and is quiet
# when there is nothing to do.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_QUIET = -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF
CONFIGURE = bash scripts/configure.sh $(BUILD) default
# CI treats a compiler warning as an error; a user's build only shows it.
WERROR ?= $(if $(filter true 1,$(CI)),ON,OFF)
# The demo needs a display for the desktop program; without one it shows the command-line tool.
HAVE_DISPLAY = $(if $(or $(DISPLAY),$(WAYLAND_DISPLAY)),yes,)

.PHONY: all deps deps-test build demo screenshots test test-unit test-m32 asan sweep fuzz clean

all: build

# Building and running need fewer packages than the tests (qemu-user, clang, multilib).
deps:
	@bash scripts/deps.sh build

deps-test:
	@bash scripts/deps.sh test

build: deps
	@$(CONFIGURE) UNDELIX_GUI=ON UNDELIX_BUILD_TESTS=ON
	@cmake --build $(BUILD) -j$(JOBS) -- -s --no-print-directory

# Builds only what the demo runs: the library and the command-line tool, and the desktop
# program when there is a display to show it on.
demo:
ifeq ($(HAVE_DISPLAY),yes)
	@bash scripts/deps.sh gui
	@$(CONFIGURE) UNDELIX_GUI=ON UNDELIX_BUILD_TESTS?=OFF
	@cmake --build $(BUILD) -j$(JOBS) --target undelfs undelix-cli undelix -- -s --no-print-directory
else
	@bash scripts/deps.sh cli
	@$(CONFIGURE) UNDELIX_GUI?=OFF UNDELIX_BUILD_TESTS?=OFF
	@cmake --build $(BUILD) -j$(JOBS) --target undelfs undelix-cli -- -s --no-print-directory
endif
	@bash scripts/demo.sh $(BUILD)

# PNGs of the desktop program's main states, English and German, in $(BUILD)/screenshots.
screenshots: build
	@bash scripts/screenshots.sh $(BUILD)

test-unit: deps-test
	@$(CONFIGURE) UNDELIX_GUI=ON UNDELIX_BUILD_TESTS=ON UNDELIX_WERROR=$(WERROR)
	@cmake --build $(BUILD) -j$(JOBS) -- -s --no-print-directory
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

# The boundary sweep alone (it is part of make asan too): fuzz/sweep.sh for its options.
sweep: deps
	@test -f build-asan/CMakeCache.txt || cmake --preset asan $(CMAKE_QUIET) >/dev/null
	@cmake --build build-asan -j$(JOBS) --target undelix_sweep -- -s --no-print-directory
	@ctest --test-dir build-asan -L sweep --output-on-failure

clean:
	@rm -rf $(BUILD) build-m32 build-asan

# libFuzzer harnesses (clang, ASan + UBSan) in build-fuzz; bench/fuzz.sh runs them.
fuzz: deps-test
	@test -f build-fuzz/CMakeCache.txt || cmake --preset fuzz $(CMAKE_QUIET) >/dev/null
	@cmake --build build-fuzz -j$(JOBS) -- -s --no-print-directory

# The preview pane's states in English and German as PNG files under $(BUILD)/screenshots/preview.
.PHONY: screenshots-preview
screenshots-preview: deps
	@$(CONFIGURE) UNDELIX_GUI=ON
	@cmake --build $(BUILD) -j$(JOBS) --target preview_screens search_screens -- -s --no-print-directory
	@QT_QPA_PLATFORM=offscreen $(BUILD)/preview/preview_screens $(BUILD)/screenshots/preview 2>/dev/null
	@QT_QPA_PLATFORM=offscreen $(BUILD)/search/search_screens $(BUILD)/screenshots/preview 2>/dev/null
