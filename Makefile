# Front door: every target installs missing packages, configures and builds.
BUILD ?= build
JOBS  ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DTONALIX_WERROR=ON
endif

.PHONY: all bootstrap configure build run test test-asan test-tsan bench install deb fuzz clean

all: build

bootstrap:
	@scripts/bootstrap

# Configures only when the build folder is new or the flags changed; after
# that Ninja re-runs CMake itself whenever a CMakeLists.txt changes.
CONFIGURE_KEY = RelWithDebInfo $(CMAKE_FLAGS)
configure: bootstrap
	@if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/.configured-with 2>/dev/null)" != "$(CONFIGURE_KEY)" ]; then \
	    cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null && \
	    echo "$(CONFIGURE_KEY)" > $(BUILD)/.configured-with; \
	fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the app and what it loads at run time (its bundle); the tests and
# the benchmarks are built by `make test` and `make bench`.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tonalix tonalix_resources
	$(BUILD)/app/tonalix $(ARGS)

# Every build keeps its assertions, so the suite runs them; the target
# graph is checked for cycles first.
test: build
	@scripts/check-target-graph $(BUILD)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The leak checker's tracer crashes at exit under newer glibc when it
# intercepts the lookup of dynamic thread-local storage. The checker's list
# of the suppressions it used would otherwise end the standard error of
# every program a test runs and reads.
test-asan:
	@ASAN_OPTIONS=intercept_tls_get_addr=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="$(CMAKE_FLAGS) -DTONALIX_SANITIZE=address,undefined"

# The libraries that are not instrumented (GLib, GStreamer, the drivers)
# are not checked where they call the intercepted C functions either: their
# own locking is invisible there too, and examining what every memcpy of a
# camera frame they make would report slows the camera to a frame every
# few seconds. Our code's accesses are all still checked.
test-tsan:
	@TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp:ignore_noninstrumented_modules=1 \
	    $(MAKE) --no-print-directory test BUILD=build-tsan CMAKE_FLAGS="$(CMAKE_FLAGS) -DTONALIX_SANITIZE=thread"

# make install [PREFIX=/usr/local] [DESTDIR=staging]
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# libFuzzer programs, built with clang 16 (the first clang that has
# std::source_location with this standard library) and the address and
# undefined-behaviour sanitizers in their own folder, each run for FUZZ_RUNS inputs or
# FUZZ_SECONDS, whichever ends first. New inputs are kept in
# $(FUZZ_BUILD)/corpus; the seeds in fuzz/corpus are only read. `make test`
# runs each target for a few seconds without libFuzzer.
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS ?= plist jpeg png render library
FUZZ_RUNS ?= 1000000
FUZZ_SECONDS ?= 600
fuzz: bootstrap
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DTONALIX_FUZZ=ON \
	    -DTONALIX_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
	    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	    mkdir -p $(FUZZ_BUILD)/corpus/$$t && \
	    ASAN_OPTIONS=intercept_tls_get_addr=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(FUZZ_BUILD)/fuzz/fuzz_$$t -runs=$(FUZZ_RUNS) -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	        -rss_limit_mb=2560 -print_final_stats=1 $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# make deb: $(BUILD)/tonalix_VERSION_ARCH.deb, for `apt install ./tonalix_*.deb`.
deb: build
	@cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/tonalix_*.deb

bench: build
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done

clean:
	rm -rf build build-asan build-tsan build-fuzz
