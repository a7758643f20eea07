# The README's commands. Each installs what is missing, configures and builds.
JOBS ?= $(shell nproc)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
CMAKE_ARGS ?=

# The tests, the demo and the benchmarks make stand-in machines, whose local system account is
# uid 0, and switch uids: they refuse at once, before anything is built, when not run as root.
ROOT_GOALS := $(filter test demo bench,$(MAKECMDGOALS))
ifneq ($(ROOT_GOALS),)
ifneq ($(shell id -u),0)
$(error make $(firstword $(ROOT_GOALS)) needs root (the stand-in machine's local system account is uid 0 and the tests switch uids): run sudo make $(firstword $(ROOT_GOALS)); make build needs no root)
endif
endif

.PHONY: all deps build test windows-check demo bench fuzz format clean

all: build

deps:
	@scripts/deps

$(DEBUG_DIR)/build.ninja: | deps
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)

$(RELEASE_DIR)/build.ninja: | deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: deps $(DEBUG_DIR)/build.ninja
	cmake --build $(DEBUG_DIR) -j $(JOBS)

test: build
	cd $(DEBUG_DIR) && ctest -j $(JOBS) --output-on-failure --timeout 300
	scripts/windows-check $(DEBUG_DIR)

# Every system unit the build lists, compiled for Windows (MinGW-w64, syntax only).
windows-check: deps $(DEBUG_DIR)/build.ninja
	scripts/windows-check $(DEBUG_DIR)

demo: build
	scripts/demo $(DEBUG_DIR)

bench: deps $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target benchmarks
	scripts/bench $(RELEASE_DIR)

fuzz:
	scripts/deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFUZZ=ON $(CMAKE_ARGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	scripts/fuzz $(FUZZ_DIR)

format:
	git ls-files '*.h' '*.cc' | xargs clang-format -i

clean:
	rm -rf build
