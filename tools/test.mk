# The full test run as one dependency graph, so that independent steps overlap: every preset is
# configured at once, the builds share one pool of make jobs, each preset's tests start as soon
# as its own build is done, and agree.py as soon as the builds of programs are.
#
#   make -f tools/test.mk -j JOBS -k [JOBS=N] [WERROR=ON]     (tools/test.sh does this)
#
# Each step writes build/logs/STEP.log; a failed step prints its log.

# The sanitizer build first: its build and its tests take longest, so its jobs should start first.
PRESETS := sanitize portable native x64 host64
AGREE := portable native sanitize x64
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

all: $(addprefix test-,$(PRESETS)) agree

$(addprefix configure-,$(PRESETS)): configure-%:
	$(call step,configure-$*,cmake --preset $* -DAUTOVEC_WARNINGS_AS_ERRORS=$(WERROR))

$(addprefix build-,$(PRESETS)): build-%: configure-%
	+$(call step,build-$*,$(MAKE) -C build/$* --no-print-directory)

$(addprefix test-,$(PRESETS)): test-%: build-%
	$(call step,test-$*,$(no_jobserver) ctest --preset $* -j $(JOBS))

agree: $(addprefix build-,$(AGREE))
	$(call step,agree,$(no_jobserver) python3 tests/programs/agree.py $(AGREE:%=build/%/bin))

.PHONY: all agree $(foreach s,configure build test,$(addprefix $(s)-,$(PRESETS)))
