# make run   install what is missing, build, run the program
# make test  install what is missing, build, run every test (plus the sanitizer trees)
# make bench build and run the benchmarks
# make screenshots  pictures of the windows and dialogs in build/screenshots/
# make test-gui-asan, test-gui-tsan  the GUI tests under ASan + UBSan or TSan (not part of make test)
# make test-stress  every test tree of make test three times over with every core kept busy
# make test-repeat  the GUI, server and file-operation test programs 40 times each, 16 at once at
#                   nice 19, with every core kept busy; a table of runs and failures per program
#                   (REPEAT_RUNS, REPEAT_JOBS, REPEAT_TESTS: a CTest name pattern)

SHELL := /bin/bash
JOBS := $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
# Debug info names the build directory; leaving it out of the hash lets a clone in another folder reuse the cache.
export CCACHE_NOHASHDIR := 1
CMAKE_FLAGS := -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
export ASAN_OPTIONS := detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS := halt_on_error=1:second_deadlock_stack=1
export QT_QPA_PLATFORM := offscreen

.PHONY: setup build run screenshots test test-main test-asan test-tsan test-fuzz test-gui-asan test-gui-tsan \
	test-stress test-repeat stages-start bench clean

# make test and make test-stress time their stages (setup, each tree's configuration, build and
# tests) into STAGES and print them at the end.
STAGES :=
STAGE = scripts/stage-time.sh "$(STAGES)"

setup:
	@$(STAGE) run setup scripts/setup.sh

build/build.ninja:
	$(STAGE) run "main configure" cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: setup build/build.ninja
	$(STAGE) run "main build" cmake --build build -j $(JOBS)

# On a desktop: starts the program. Without a display: runs it on Xvfb, saves a picture of the
# window and closes it (scripts/run-gui.sh). Builds only the program and what it needs.
run: setup build/build.ninja
	cmake --build build -j $(JOBS) --target orvmain
	@scripts/run-gui.sh build

# The screenshot tour on Xvfb: a picture of each window state and dialog in build/screenshots/
# (make test runs it too, as the CTest test orvmain_screenshots). SCREEN=800x600, SCALE=2 (the
# QT_SCALE_FACTOR) and WM=openbox give another screen, scale or a window manager, the pictures
# then in build/screenshots-<screen>[-x<scale>][-<wm>]/.
SHOTS_DIR := build/screenshots$(if $(SCREEN)$(SCALE)$(WM),-$(or $(SCREEN),1280x900)$(if $(SCALE),-x$(SCALE))$(if $(WM),-$(WM)))
screenshots: build
	SCREEN=$(SCREEN) SCALE=$(SCALE) WM=$(WM) scripts/screenshots.sh build/orvmain/orvmain_tour $(SHOTS_DIR)

test: STAGES = $(CURDIR)/build/stage-times.log
test: stages-start test-fuzz test-tsan test-asan test-main
	@$(STAGE) report

stages-start:
	@$(STAGE) start

test-main: build
	$(STAGE) run "main tests" ctest --test-dir build --output-on-failure -j $(JOBS)

# Leaks inside outside libraries' own frames are suppressed (scripts/asan-lib.supp).
ASAN_LIB_ENV := LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/asan-lib.supp:print_suppressions=0

build-asan/build.ninja:
	$(STAGE) run "asan configure" cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=address

test-asan: setup build-asan/build.ninja
	$(STAGE) run "asan build" cmake --build build-asan -j $(JOBS)
	$(STAGE) run "asan tests" env $(ASAN_LIB_ENV) ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L lib

build-tsan/build.ninja:
	$(STAGE) run "tsan configure" cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=thread

test-tsan: setup build-tsan/build.ninja
	$(STAGE) run "tsan build" cmake --build build-tsan -j $(JOBS)
	$(STAGE) run "tsan tests" ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L threaded

build-asan-gui/build.ninja:
	cmake -S . -B build-asan-gui $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=address -DORV_SANITIZE_GUI=ON

# The GUI tests (label "gui") under ASan + UBSan; leaks inside Qt's and the desktop libraries'
# own frames are suppressed (scripts/asan-gui.supp). Not part of make test.
test-gui-asan: setup build-asan-gui/build.ninja
	cmake --build build-asan-gui -j $(JOBS) --target orvmain_gui_programs
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/asan-gui.supp:print_suppressions=0 \
		ctest --test-dir build-asan-gui --output-on-failure -j $(JOBS) -L gui

build-tsan-gui/build.ninja:
	cmake -S . -B build-tsan-gui $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=thread -DORV_SANITIZE_GUI=ON

# The GUI tests under TSan. Qt and GLib are not built with it: calls made from inside them are
# ignored (scripts/tsan-gui.supp), and a child forked by them may start threads before its exec.
# Not part of make test.
test-gui-tsan: setup build-tsan-gui/build.ninja
	cmake --build build-tsan-gui -j $(JOBS) --target orvmain_gui_programs
	TSAN_OPTIONS=$(TSAN_OPTIONS):die_after_fork=0:suppressions=$(CURDIR)/scripts/tsan-gui.supp \
		ctest --test-dir build-tsan-gui --output-on-failure -j $(JOBS) -L gui -E orvmain_screenshots

build-fuzz/build.ninja:
	$(STAGE) run "fuzz configure" env CC=clang CXX=clang++ \
		cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=fuzz

test-fuzz: setup build-fuzz/build.ninja
	$(STAGE) run "fuzz build" cmake --build build-fuzz -j $(JOBS)
	$(STAGE) run "fuzz tests" ctest --test-dir build-fuzz --output-on-failure -j $(JOBS) -L fuzz --no-tests=ignore

# The trees of make test, each test run three times over (ctest --repeat until-fail:3) while
# stress-ng keeps every core busy with a load of its own, the GUI tests included. Not part of
# make test: it is how a change to a threaded test is checked before it lands.
STRESS = $(STAGE) run "$(1) tests under load" scripts/under-load.sh \
	env $(4) ctest --test-dir $(2) --output-on-failure -j $(JOBS) --repeat until-fail:3 $(3)

test-stress: STAGES = $(CURDIR)/build/stage-times-stress.log
test-stress: stages-start setup build-fuzz/build.ninja build-tsan/build.ninja build-asan/build.ninja build/build.ninja
	$(STAGE) run "fuzz build" cmake --build build-fuzz -j $(JOBS)
	$(STAGE) run "tsan build" cmake --build build-tsan -j $(JOBS)
	$(STAGE) run "asan build" cmake --build build-asan -j $(JOBS)
	$(STAGE) run "main build" cmake --build build -j $(JOBS)
	$(call STRESS,fuzz,build-fuzz,-L fuzz --no-tests=ignore)
	$(call STRESS,tsan,build-tsan,-L threaded)
	$(call STRESS,asan,build-asan,-L lib,$(ASAN_LIB_ENV))
	$(call STRESS,main,build,)
	@$(STAGE) report

# Runs of one program overlap, as in two work trees at once; the output of each failed run is kept
# in build/repeat-logs/ (scripts/repeat-tests.py). Not part of make test: it is how tests that
# wait on threads, workers, dialogs, servers or displays are checked before they land.
REPEAT_RUNS := 40
REPEAT_JOBS := 16
REPEAT_TESTS := ^(orvmain_|orvserver_|vrm_fileops_)
test-repeat: build
	scripts/under-load.sh scripts/repeat-tests.py build --runs $(REPEAT_RUNS) --jobs $(REPEAT_JOBS) --nice 19 \
		-R '$(REPEAT_TESTS)'

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan build-asan-gui build-tsan build-tsan-gui build-fuzz
