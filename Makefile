# The two commands that matter: `make demo` and `make test`. Each installs
# what is missing first.
JOBS ?= $(shell nproc)
# The Windows tests mostly wait on Wine and on sound played faster than real
# time: at least three run at once even on a two-core machine.
WINE_TEST_JOBS ?= $(shell [ $(JOBS) -lt 3 ] && echo 3 || echo $(JOBS))

.PHONY: all setup test test-beside build-native test-native test-nopeers test-win64 build-win32 test-windows demo bench fuzz measure-mcistream clean

all: test

setup:
	@tools/setup-debian

# The Windows tests are the long pole: they wait on Wine, on sound and on
# the locks they share, and start only once the win64 tree is built. So
# that tree builds first, and everything else runs beside it and its tests
# (test-beside): the other trees build at the lowest priority, taking what
# CPU the Windows side leaves. Once the Windows tests are done, what is left
# goes back to normal priority where that is allowed: on a machine busy
# with other work the lowest would get next to nothing.
test: setup
	@mkdir -p build
	@$(MAKE) --no-print-directory test-beside >build/beside.log 2>&1 & beside=$$!; \
	$(MAKE) --no-print-directory test-win64; tested=$$?; \
	tree() { echo $$1; for child in $$(ps -o pid= --ppid $$1); do tree $$child; done; }; \
	renice -n 0 -p $$(tree $$beside) >/dev/null 2>&1; \
	wait $$beside; besides=$$?; \
	cat build/beside.log; \
	[ $$tested -eq 0 ] && [ $$besides -eq 0 ]

# The native tree built and tested, the benchmarks compiled, the i686 tree
# built: one after another, each step into its log under build/, the tail
# of which is shown when it fails. The native tests run at normal priority,
# as ctest times them.
test-beside:
	@step() { log=build/$$1.log; shift; start=$$(date +%s); \
	  if "$$@" >$$log 2>&1; then echo "$$log: done in $$(( $$(date +%s) - start )) s"; \
	  else tail -n 100 $$log; echo "$$log: FAILED ($$*)"; exit 1; fi; }; \
	step native-build nice -n 19 $(MAKE) --no-print-directory build-native && \
	step native-tests ctest --preset native -j $(JOBS) && \
	grep -h "tests passed" build/native-tests.log && \
	step nopeers-build nice -n 19 $(MAKE) --no-print-directory test-nopeers && \
	step win32-build nice -n 19 $(MAKE) --no-print-directory build-win32 && \
	echo "i686 tree built"

build-native:
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

test-native: build-native
	ctest --preset native -j $(JOBS)

# The benchmarks compile where none of their peers is installed.
test-nopeers:
	cmake --preset nopeers >/dev/null
	cmake --build --preset nopeers -j $(JOBS)

test-win64:
	@start=$$(date +%s); cmake --preset win64 >/dev/null && \
	cmake --build --preset win64 -j $(JOBS) && \
	echo "win64 tree built in $$(( $$(date +%s) - start )) s"
	ctest --preset win64 -j $(WINE_TEST_JOBS)

build-win32:
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

# Both Windows trees: the win64 tests mostly wait on Wine, so the i686 tree
# compiles meanwhile at the lowest priority (its log: build/win32-build.log).
test-windows:
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS)
	cmake --preset win32 >/dev/null
	@nice -n 19 cmake --build --preset win32 -j $(JOBS) >build/win32-build.log 2>&1 & built=$$!; \
	ctest --preset win64 -j $(WINE_TEST_JOBS); tested=$$?; \
	wait $$built; compiled=$$?; \
	if [ $$compiled -eq 0 ]; then echo "i686 tree built (build/win32-build.log)"; \
	else tail -n 60 build/win32-build.log; echo "the i686 tree failed to build (build/win32-build.log)"; fi; \
	[ $$tested -eq 0 ] && [ $$compiled -eq 0 ]

demo: setup
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS)
	tools/demo

# The network driver's figures (about two minutes), through a sound device
# that plays in real time (a private PulseAudio, tools/pulse-run): a
# 60-second clip with 20 % loss, reordering and duplicates; play to the first
# sample heard against the latency; memory under a datagram flood.
measure-mcistream:
	@tools/setup-debian --measure
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS) --target mcistream mcistream_driver_tests
	MCISTREAM_MEASURE=1 tools/pulse-run build/win64/wine build/win64/bin/mcistream_driver_tests.exe --gtest_filter='Measure.*'

# The native benchmarks, then those that run the Windows library under Wine.
bench:
	@tools/setup-debian --bench
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS) --target mm_windows_benchmarks
	tools/bench build/bench build/win64

# Every fuzz target for FUZZ_SECONDS each, FUZZ_JOBS at a time.
FUZZ_SECONDS ?= 30
FUZZ_JOBS ?= 4
fuzz:
	@tools/setup-debian --fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(FUZZ_JOBS)
	tools/fuzz build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	-tools/wineenv down build/win64/wine
	rm -rf build
