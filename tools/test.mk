# The full test run as one dependency graph, so that independent steps overlap: every preset is
# configured at once, the builds share one pool of make jobs, each preset's tests start as soon
# as its own build is done, and agree.py as soon as the builds of programs are.
#
#   make -f tools/test.mk -j JOBS -k [JOBS=N] [WERROR=ON]     (tools/test.sh does this)
#
# Each step writes build/logs/STEP.log; a failed step prints its log.
#
# What runs where. GCC: every test in portable (with valgrind and the runner's own tests) and in
# sanitize and host64. x64 runs its unit tests (the library, the frame, the kernels, the
# installed package), native those of the library and the kernels, whose code its -O3
# -march=native reshapes most; portable runs the rest on the same 32-bit target. Neither runs
# its programs' end-to-end and faulty-read tests, in which each run of a program costs 10^8
# multiply-adds: agree.py holds their result files and report lines to portable's at every N it
# runs. Clang 19, only what the agreement check and the library's tests need: portable-clang
# builds the library's tests and the programs and runs the library's tests (lib.*, valgrind
# included); native-clang and x64-clang build the programs; agree.py holds each Clang build's
# report lines and result files to its GCC twin's. (Each preset builds and runs everything when
# run alone: cmake --workflow --preset native.)

# The longest chains first, so that their jobs start first: portable's tests take longest (valgrind
# and the runner's own tests), then the sanitizer build and its tests.
PRESETS := portable sanitize native x64 host64 portable-clang
BUILD_ONLY := native-clang x64-clang
# sanitize is not among them: its runs aim at fewer multiply-adds (AUTOVEC_BENCH_WORK), so its
# report lines differ; its own end-to-end tests hold its results to the reference.
AGREE := portable native x64 portable-clang native-clang x64-clang
# Targets and tests of a preset where not all of them (default: every target, every test).
TARGETS_portable-clang := autovec_tests autovec_instantiate fastpath_loop suite
TARGETS_native-clang := suite
TARGETS_x64-clang := suite
TESTS_portable-clang := -R '^lib\.'
TARGETS_native := suite calibrate autovec_tests autovec_instantiate fastpath_loop kernels_test
TESTS_native := -E '^(bench\.|programs\.(end_to_end|faulty_read)\.|bench_frame_test_NOT_BUILT$$)'
TESTS_x64 := -E '^programs\.(end_to_end|faulty_read)\.'
JOBS ?= 2
WERROR ?= OFF
LOGS := build/logs
TAIL := 60

# The tests run no make of their own through this one's job pool.
no_jobserver := env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL

# $(call step,NAME,COMMAND): COMMAND with its output in $(LOGS)/NAME.log; one line when it
# succeeds (and the closing line of ctest or agree.py, as they print it), the last TAIL lines
# of its log when it fails, where ctest's list of failed tests and make's closing errors are
# (the whole log stays in the file).
define step
@mkdir -p $(LOGS); start=$$(date +%s); \
if $(2) >$(LOGS)/$(1).log 2>&1; then \
  echo "== $(1): ok, $$(( $$(date +%s) - start )) s"; \
  grep -E '% tests passed|^[0-9]+ passed' $(LOGS)/$(1).log | tail -n 1 || true; \
else \
  echo "== $(1): FAILED after $$(( $$(date +%s) - start )) s, the end of $(LOGS)/$(1).log:"; \
  tail -n $(TAIL) $(LOGS)/$(1).log; exit 1; \
fi
endef

all: $(addprefix test-,$(PRESETS)) $(addprefix build-,$(BUILD_ONLY)) agree

$(addprefix configure-,$(PRESETS) $(BUILD_ONLY)): configure-%:
	$(call step,configure-$*,cmake --preset $* -DAUTOVEC_WARNINGS_AS_ERRORS=$(WERROR))

$(addprefix build-,$(PRESETS) $(BUILD_ONLY)): build-%: configure-%
	+$(call step,build-$*,$(MAKE) -C build/$* --no-print-directory $(TARGETS_$*))

$(addprefix test-,$(PRESETS)): test-%: build-%
	$(call step,test-$*,$(no_jobserver) ctest --preset $* -j $(JOBS) $(TESTS_$*))

agree: $(addprefix build-,$(AGREE))
	$(call step,agree,$(no_jobserver) python3 tests/programs/agree.py $(AGREE:%=build/%/bin))

.PHONY: all agree $(foreach s,configure build test,$(addprefix $(s)-,$(PRESETS) $(BUILD_ONLY)))
