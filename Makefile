# Front door: every target installs missing packages, configures and builds.
BUILD ?= build
JOBS  ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DTONALIX_WERROR=ON
endif

.PHONY: all bootstrap configure build run test test-asan test-tsan bench install clean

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

run: build
	$(BUILD)/app/tonalix $(ARGS)

# Every build keeps its assertions, so the suite runs them; the target
# graph is checked for cycles first.
test: build
	@scripts/check-target-graph $(BUILD)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan:
	@LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="$(CMAKE_FLAGS) -DTONALIX_SANITIZE=address,undefined"

test-tsan:
	@TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp \
	    $(MAKE) --no-print-directory test BUILD=build-tsan CMAKE_FLAGS="$(CMAKE_FLAGS) -DTONALIX_SANITIZE=thread"

# make install [PREFIX=/usr/local] [DESTDIR=staging]
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: build
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done

clean:
	rm -rf build build-asan build-tsan
