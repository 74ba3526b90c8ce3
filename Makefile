# Velmora: `make run` builds and starts it, `make test` builds and runs the
# tests. Both install the missing Debian packages first.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run bench clean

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

run: build
	$(BUILD_DIR)/velmora

bench: build
	@scripts/install-deps --bench
	@for b in $(BUILD_DIR)/bench/velmora_bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR)
