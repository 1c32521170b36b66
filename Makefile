# Thin front for CMake: every target sets up what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
FILE ?= examples/demo.rb
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test bench test-sanitize test-tsan fuzz fuzz-build fuzz-ci install format check-format width-tables clean

all: build

deps:
	@scripts/install-deps
	@scripts/npm-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/knot $(FILE)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bin/*_bench; do echo "== $$b"; $$b || exit 1; done

test-sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKNOT_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DKNOT_BENCH=OFF"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DKNOT_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKNOT_BENCH=OFF"

# libFuzzer with ASan and UBSan needs clang; the fuzz build lives apart.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKNOT_SANITIZE=address -DKNOT_FUZZ=ON \
	  -DKNOT_TESTS=OFF -DKNOT_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzzer for FUZZ_SECONDS (FUZZ=name runs just that one).
fuzz: fuzz-build
	fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ)

fuzz-ci:
	$(MAKE) fuzz FUZZ_SECONDS=20

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Every hand-written C and C++ source; the generated width tables are left alone.
FORMAT_SOURCES = $(filter-out libs/unicode_width/width_tables.c,$(shell git ls-files '*.c' '*.cc' '*.h'))

format:
	clang-format -i $(FORMAT_SOURCES)

check-format:
	@echo "clang-format --dry-run over the hand-written sources"
	@clang-format --dry-run --Werror $(FORMAT_SOURCES)

width-tables: deps
	node tools/gen_width_tables.js > libs/unicode_width/width_tables.c

clean:
	rm -rf build build-asan build-tsan build-fuzz
