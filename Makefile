# Front door: every target installs missing packages, configures and builds.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DTONALIX_WERROR=ON
endif

.PHONY: all bootstrap configure build run test test-asan test-tsan bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/tonalix $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan:
	@LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="$(CMAKE_FLAGS) -DTONALIX_SANITIZE=address,undefined"

test-tsan:
	@TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	    $(MAKE) --no-print-directory test BUILD=build-tsan CMAKE_FLAGS="$(CMAKE_FLAGS) -DTONALIX_SANITIZE=thread"

bench: build
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done

clean:
	rm -rf build build-asan build-tsan
