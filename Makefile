# Thin wrapper over CMake. `make run` plays the game; `make test` runs every test
# in a normal build and again under AddressSanitizer + UndefinedBehaviorSanitizer.
# Each command first installs the packages it needs and that are missing
# (scripts/install-deps): `make run` only what building and playing need.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
BUILD_BENCH ?= build-bench
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
FUZZ_SECONDS ?= 60

.PHONY: all deps deps-run deps-test deps-bench deps-fuzz build build-asan run test test-normal \
        test-asan bench fuzz clean

all: build

# Everything every command needs.
deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps run
deps-test:
	@scripts/install-deps test
deps-bench:
	@scripts/install-deps bench
deps-fuzz:
	@scripts/install-deps fuzz

build: deps-run
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps-run
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCRATEROO_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD_ASAN) -j $(JOBS)

run: deps-run
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target crateroo assets
	@if [ ! -x $(BUILD)/crateroo ]; then echo "The game is not built yet."; exit 0; fi; \
	 scripts/make-play-folder $(BUILD) && cd $(BUILD)/play && exec ../crateroo

test: test-normal test-asan

test-normal: deps-test build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps-test build-asan
	@cd $(BUILD_ASAN) && \
	 ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0 \
	 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	 ctest --output-on-failure -j $(JOBS) --timeout 900

# The Qt benchmarks run the real game on the offscreen platform.
bench: deps-bench
	@cmake -S . -B $(BUILD_BENCH) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCRATEROO_BENCH=ON -DCRATEROO_QT=ON >/dev/null
	@cmake --build $(BUILD_BENCH) -j $(JOBS)
	@for b in $(BUILD_BENCH)/bench/*_bench; do [ -x "$$b" ] && QT_QPA_PLATFORM=offscreen "$$b"; done; true

fuzz: deps-fuzz
	@CXX=clang++-14 cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRATEROO_FUZZ=ON -DCRATEROO_QT=OFF >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS)
	@for f in $(BUILD_FUZZ)/fuzz/*_fuzz; do \
	   [ -x "$$f" ] || continue; name=$$(basename $$f); \
	   mkdir -p $(BUILD_FUZZ)/corpus/$$name; \
	   echo "== $$name"; \
	   $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -malloc_limit_mb=64 \
	     $(BUILD_FUZZ)/corpus/$$name fuzz/corpus/$$name || exit 1; \
	 done

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD_BENCH)
