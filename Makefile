# Thin front for CMake: every target sets up what is missing first. Running
# the editor needs less than testing it: `make run` and `make install` set up
# and build only the editor; every other target sets up and builds it all.
BUILD ?= build
JOBS ?= $(shell nproc)
FILE ?= examples/demo.rb
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
# ON turns warnings in our own code into errors (CI does).
WERROR ?= OFF
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
CLANG_BUILD ?= build-clang

.PHONY: all deps deps-run configure configure-run build run test bench measure test-sanitize test-tsan fuzz fuzz-build \
  fuzz-ci build-clang install format check-format width-tables clean

all: build

# What the editor needs: compiler, cmake, pkg-config, PCRE2, utf8proc, node and npm with the
# tree-sitter packages.
deps-run:
	@scripts/install-deps run
	@scripts/npm-deps run

# Everything: the above, plus GoogleTest, Google Benchmark, tmux, clang, clang-format, Unicode data.
deps:
	@scripts/install-deps test
	@scripts/npm-deps test

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKNOT_WERROR=$(WERROR)

# A new folder for running only is configured without tests and benchmarks; one
# that has them is configured again with them.
configure-run: deps-run
	@test -f $(BUILD)/CMakeCache.txt || $(CONFIGURE) -DKNOT_TESTS=OFF -DKNOT_BENCH=OFF $(CMAKE_FLAGS)

configure: deps
	@grep -qs '^KNOT_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || \
	  $(CONFIGURE) -DKNOT_TESTS=ON -DKNOT_BENCH=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target knot
	$(BUILD)/bin/knot $(FILE)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Ruby benchmarks skip themselves when the sources cannot be installed.
bench: build
	@scripts/install-deps bench || true
	@for b in $(BUILD)/bin/*_bench; do echo "== $$b"; $$b || exit 1; done

# knot beside vim -u NONE, nano and rg in pseudo-terminals, on Debian's Ruby sources.
measure: build
	@scripts/install-deps measure
	python3 tools/measure.py --compare --binary $(BUILD)/bin/knot

test-sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKNOT_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DKNOT_BENCH=OFF"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DKNOT_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKNOT_BENCH=OFF"

# libFuzzer with ASan and UBSan needs clang; the fuzz build lives apart.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKNOT_SANITIZE=address -DKNOT_FUZZ=ON \
	  -DKNOT_TESTS=OFF -DKNOT_BENCH=OFF -DKNOT_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzzer for FUZZ_SECONDS (FUZZ=name runs just that one).
fuzz: fuzz-build
	fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ)

fuzz-ci:
	$(MAKE) fuzz FUZZ_SECONDS=20

# Everything, tests and benchmarks included, compiled by clang: its warnings
# differ from gcc's. Nothing is run.
build-clang: deps
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DKNOT_TESTS=ON -DKNOT_BENCH=ON -DKNOT_WERROR=$(WERROR)
	cmake --build $(CLANG_BUILD) -j $(JOBS)

install: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target knot
	cmake --install $(BUILD) --prefix $(PREFIX)

# Every hand-written C and C++ source; the generated width tables are left alone.
FORMAT_SOURCES = $(filter-out libs/unicode_width/width_tables.c,$(shell git ls-files '*.c' '*.cc' '*.h'))

format: deps
	clang-format -i $(FORMAT_SOURCES)

check-format: deps
	@echo "clang-format --dry-run over the hand-written sources"
	@clang-format --dry-run --Werror $(FORMAT_SOURCES)

width-tables: deps
	node tools/gen_width_tables.js > libs/unicode_width/width_tables.c

clean:
	rm -rf build build-asan build-tsan build-fuzz build-clang
