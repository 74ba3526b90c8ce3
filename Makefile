# Velmora: `make run` builds and starts it, `make test` builds and runs the
# tests. Both install the missing Debian packages first. `make sanitize`
# builds and runs the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of its own.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
SANITIZE_DIR ?= build-sanitize

.PHONY: all deps configure build test e2e run bench bench-proxy sanitize clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Tests that cannot run here (a tool missing on this machine) leave one
# line in $(BUILD_DIR)/test-skips/ saying why; they are shown after the run.
test: build
	@status=0; ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) || status=$$?; \
	  cat $(BUILD_DIR)/test-skips/*.txt 2>/dev/null | sed 's/^/skipped: /'; exit $$status

# The real coding tools through Velmora to every provider dialect (also part
# of `make test`); cells that cannot run here are shown as skipped.
e2e: build
	@status=0; ctest --test-dir $(BUILD_DIR) --output-on-failure -L e2e -j 2 || status=$$?; \
	  cat $(BUILD_DIR)/test-skips/e2e.*.txt 2>/dev/null | sed 's/^/skipped: /'; exit $$status

run: build
	$(BUILD_DIR)/velmora

bench: build
	@scripts/install-deps --bench
	@for b in $(BUILD_DIR)/bench/velmora_bench_*; do echo "== $$b"; $$b; done

# The proxy under wrk beside nginx as a plain reverse proxy, and its memory.
bench-proxy: build
	@scripts/install-deps --bench
	python3 bench/proxy/proxy_bench.py $(BUILD_DIR)

# The deliberate crashes of the crash-log test are left out: the sanitizer's
# own handler takes their signal before the crash log can.
SANITIZE_EXCLUDE = CrashLog.DeliberateCrashesWriteOneReportEach
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -E '$(SANITIZE_EXCLUDE)'

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
