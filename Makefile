# Front door: `make play` and `make test` (see README.md).
# Everything is built with CMake; this file only chains set-up, configure,
# build and run so that a clean checkout needs nothing else.

BUILD      ?= build
SAN_BUILD  ?= build-san
# The sanitizer tree also carries the fuzzing instrumentation, so the fuzz
# targets come from the same build as the sanitizer suite (one build less).
FUZZ_BUILD ?= $(SAN_BUILD)
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
WERROR     := $(if $(CI),-DTARNEX_WERROR=ON -DTARNEX_LINE_TABLES=ON,)
FUZZ_SECONDS ?= 20
FUZZ_TIMEOUT ?= 5
FUZZ_CORPUS  := tests/fuzz/corpus
# Only the fuzz targets are built for fuzzing: they need no game tree.
FUZZ_TARGETS := $(basename $(notdir $(wildcard tests/fuzz/fuzz_*.cpp)))

.PHONY: all deps build play test test-san fuzz bench clean

all: build

deps:
	@bash scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) $(WERROR)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# A window on the sample tree, straight into a local game on the arena;
# PLAY_ARGS replaces that start, ARGS adds to it.
PLAY_ARGS ?= -window +map arena
play: build
	cd $(BUILD) && ./tarnex -basedir basedir $(PLAY_ARGS) $(ARGS)

# The whole suite; under CI also the sanitizer build and a short fuzz run.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
ifneq ($(CI),)
	$(MAKE) test-san fuzz
endif

# clang, AddressSanitizer and UndefinedBehaviorSanitizer (float-to-int
# overflow included, every report fatal) and libFuzzer's coverage hooks.
SAN_CONFIG := -DTARNEX_SANITIZE=ON -DTARNEX_FUZZ=ON -DTARNEX_BENCH=OFF \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

test-san: deps
	cmake -S . -B $(SAN_BUILD) $(GENERATOR) $(SAN_CONFIG) $(WERROR)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

# Each libFuzzer target for FUZZ_SECONDS, starting from its committed seed
# corpus (tests/fuzz/corpus/<target>/, regression inputs included) and
# keeping what it learns in $(FUZZ_BUILD)/corpus/<target>/. Any finding
# (crash, sanitizer report, an input running past FUZZ_TIMEOUT seconds, too
# much memory) fails the target: its last lines are printed, the input is
# left in $(FUZZ_BUILD)/artifacts/, and the other targets still run.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) $(SAN_CONFIG) $(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@failed=""; \
	for f in $(FUZZ_BUILD)/tests/fuzz/fuzz_*; do \
		[ -x "$$f" ] || continue; \
		t=$$(basename $$f); \
		seeds=""; [ -d $(FUZZ_CORPUS)/$$t ] && seeds=$(FUZZ_CORPUS)/$$t; \
		mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/artifacts; \
		echo "== $$t ($(FUZZ_SECONDS) s, at most $(FUZZ_TIMEOUT) s per input)"; \
		ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
			$$f -max_total_time=$(FUZZ_SECONDS) -timeout=$(FUZZ_TIMEOUT) -rss_limit_mb=2048 \
			-artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- \
			$(FUZZ_BUILD)/corpus/$$t $$seeds > $(FUZZ_BUILD)/$$t.log 2>&1; \
		status=$$?; \
		if [ $$status -eq 0 ]; then \
			grep -E '^#[0-9]+[[:space:]]+(INITED|DONE) ' $(FUZZ_BUILD)/$$t.log; \
			tail -n 1 $(FUZZ_BUILD)/$$t.log; \
		else \
			echo "!! $$t: finding (exit status $$status; whole log in $(FUZZ_BUILD)/$$t.log):"; \
			tail -n 40 $(FUZZ_BUILD)/$$t.log; \
			failed="$$failed $$t"; \
		fi; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz: findings in$$failed"; exit 1; fi

# One line per figure: each benchmark prints its own line (name, time,
# and its counters such as items per second).
bench: build
	@for b in $(BUILD)/bench/bench_*; do \
		[ -x "$$b" ] || continue; \
		"$$b" --benchmark_format=console --benchmark_counters_tabular=false 2>/dev/null | grep -E '^BM_' || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) build-fuzz
