# Set-up and everyday commands; scripts/bootstrap installs what they need.
BUILD ?= build
ASAN_BUILD ?= build-asan
VALGRIND_BUILD ?= build-valgrind
FUZZ_BUILD ?= build-fuzz
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test sanitize valgrind fuzz lint format demo bench-terminal bench-analysis clean

all: build

build:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELBY_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQUELBY_WERROR=ON -DQUELBY_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# quelby is linked dynamically here: valgrind cannot follow a static C library's allocator.
valgrind:
	cmake -S . -B $(VALGRIND_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELBY_WERROR=ON -DQUELBY_STATIC=OFF
	cmake --build $(VALGRIND_BUILD) -j $(JOBS)
	scripts/valgrind $(VALGRIND_BUILD)

fuzz:
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQUELBY_FUZZ=ON -DQUELBY_WERROR=ON
	cmake --build $(FUZZ_BUILD) --target session_fuzz
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

lint: build
	scripts/lint $(BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

bench-terminal: build
	cmake --build $(BUILD) --target bench-terminal

bench-analysis: build
	cmake --build $(BUILD) --target bench-analysis

demo: build
	scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(VALGRIND_BUILD) $(FUZZ_BUILD)
