# Front door: `make play` and `make test` (see README.md).
# Everything is built with CMake; this file only chains set-up, configure,
# build and run so that a clean checkout needs nothing else.

BUILD      ?= build
SAN_BUILD  ?= build-san
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
WERROR     := $(if $(CI),-DTARNEX_WERROR=ON,)
FUZZ_SECONDS ?= 20

.PHONY: all deps build play test test-san fuzz bench clean

all: build

deps:
	@bash scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) $(WERROR)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

play: build
	cd $(BUILD) && ./tarnex -basedir basedir $(ARGS)

# The whole suite; under CI also the sanitizer build and a short fuzz run.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
ifneq ($(CI),)
	$(MAKE) test-san fuzz
endif

test-san: deps
	cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DTARNEX_SANITIZE=ON -DTARNEX_BENCH=OFF $(WERROR)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DTARNEX_FUZZ=ON -DTARNEX_TESTS=OFF -DTARNEX_BENCH=OFF \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@set -e; for f in $(FUZZ_BUILD)/tests/fuzz/fuzz_*; do \
		[ -x "$$f" ] || continue; \
		echo "== $$f ($(FUZZ_SECONDS) s)"; \
		mkdir -p $(FUZZ_BUILD)/corpus/$$(basename $$f); \
		ASAN_OPTIONS=detect_leaks=0 $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 \
			$(FUZZ_BUILD)/corpus/$$(basename $$f) 2>&1 | tail -n 3; \
	done

# One line per figure: each benchmark prints its own line (name, time,
# and its counters such as items per second).
bench: build
	@for b in $(BUILD)/bench/bench_*; do \
		[ -x "$$b" ] || continue; \
		"$$b" --benchmark_format=console --benchmark_counters_tabular=false 2>/dev/null | grep -E '^BM_' || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
