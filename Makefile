# make run   install what is missing, build, run the program
# make test  install what is missing, build, run every test (plus the sanitizer trees)
# make bench build and run the benchmarks
# make screenshots  pictures of the windows and dialogs in build/screenshots/
# make test-gui-asan, test-gui-tsan  the GUI tests under ASan + UBSan or TSan (not part of make test)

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

.PHONY: setup build run screenshots test test-main test-asan test-tsan test-fuzz test-gui-asan test-gui-tsan bench clean

setup:
	@scripts/setup.sh

build/build.ninja:
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: setup build/build.ninja
	cmake --build build -j $(JOBS)

# On a desktop: starts the program. Without a display: runs it on Xvfb, saves a picture of the
# window and closes it (scripts/run-gui.sh). Builds only the program and what it needs.
run: setup build/build.ninja
	cmake --build build -j $(JOBS) --target orvmain
	@scripts/run-gui.sh build

# The screenshot tour on Xvfb: a picture of each window state and dialog in build/screenshots/
# (make test runs it too, as the CTest test orvmain_screenshots).
screenshots: build
	scripts/screenshots.sh build/orvmain/orvmain_tour build/screenshots

test: test-fuzz test-tsan test-asan test-main

test-main: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

build-asan/build.ninja:
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=address

test-asan: setup build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/asan-lib.supp:print_suppressions=0 \
		ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L lib

build-tsan/build.ninja:
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=thread

test-tsan: setup build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L threaded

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
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=fuzz

test-fuzz: setup build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)
	ctest --test-dir build-fuzz --output-on-failure -j $(JOBS) -L fuzz --no-tests=ignore

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan build-asan-gui build-tsan build-tsan-gui build-fuzz
