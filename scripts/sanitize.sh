#!/usr/bin/env bash
# Builds the test programs with AddressSanitizer and UndefinedBehaviorSanitizer in their own build
# folder (build-asan, beside the normal build/) and runs the test suite there, the UI tests under
# Xvfb. Any use of freed memory, buffer overrun or undefined behaviour in our code stops the test
# that caused it with a report on its output.
#
#   bash scripts/sanitize.sh                 # build, then run every test
#   bash scripts/sanitize.sh -R '_ui|editor' # build, then only the tests ctest's regex selects
#   JOBS=3 bash scripts/sanitize.sh          # build and test jobs (default: number of cores)
#   TARGETS="tests_ui tests_editor" bash scripts/sanitize.sh -R '^(Ui|Editor)'
#                                            # build only those test programs (run a -R that picks
#                                            # only their tests: ctest fails tests whose program is
#                                            # missing)
#   BUILD_ONLY=1 bash scripts/sanitize.sh     # build, run nothing
#   SANITIZER=thread bash scripts/sanitize.sh -R ThreadedHost
#                                            # ThreadSanitizer instead, in build-tsan: the host that
#                                            # drives the built plug-in from several threads at once
#
# Whatever TARGETS says, the plug-in's VST3 bundle and the test host that loads it are built too: the
# faults of a plug-in in someone else's process (threads of a host, blocks that meet a setup) show
# only there.
#
# The fuzz targets (build-asan/fuzz/fuzz_<state|preset|pack|reply|audio>) are built and run too, each
# for its short fixed-seed run; a long run of one: build-asan/fuzz/fuzz_state -runs=100000 -seed=7
# tests/fuzz_corpus/state (a crash or a case over -timeout seconds leaves its input as crash-<n> or
# timeout-<n>).
#
# It is slow (about half an hour on six cores): the sanitizers make the code several times slower.
# JUCE 7.0.5 trips UBSan in its own files; scripts/sanitize.supp silences those by JUCE file name
# only, never a file of ours.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

JOBS="${JOBS:-$(nproc)}"
if [ "${SANITIZER:-address}" = thread ]; then
    QUINTARA_BUILD="${QUINTARA_TSAN_BUILD:-$QUINTARA_ROOT/build-tsan}"
    sanitizers="thread"
    flags="-fsanitize=thread -fno-omit-frame-pointer"
else
    QUINTARA_BUILD="${QUINTARA_ASAN_BUILD:-$QUINTARA_ROOT/build-asan}"
    sanitizers="address,undefined"
    flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize=vptr"
fi

quintara_install_packages
quintara_configure -DQUINTARA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitizers" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$sanitizers" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=$sanitizers"
if [ -n "${TARGETS:-}" ]; then
    # shellcheck disable=SC2086 # a list of target names, split on purpose
    cmake --build "$QUINTARA_BUILD" --parallel "$JOBS" --target $TARGETS QuintaraSynth_VST3 quintara_host_probe
else
    cmake --build "$QUINTARA_BUILD" --parallel "$JOBS"
fi

# handle_segv=0: the crash handler's own tests raise signals that ASan would otherwise take first.
# Leaks are not checked: JUCE's singletons and the X and font libraries keep memory until exit.
export ASAN_OPTIONS="handle_segv=0:detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$QUINTARA_ROOT/scripts/sanitize.supp:${UBSAN_OPTIONS:-}"
# A data race stops the test that found it. JUCE's own races are silenced by JUCE file names, and only
# where a JUCE function is the one racing (race_top), never a race of ours that JUCE merely calls.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:suppressions=$QUINTARA_ROOT/scripts/sanitize-thread.supp:${TSAN_OPTIONS:-}"

[ "${BUILD_ONLY:-0}" = 1 ] && exit 0

cd "$QUINTARA_BUILD"
start=$(date +%s)
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$JOBS" --timeout 1800 "$@" || status=$?
echo "Sanitized test run took $(( $(date +%s) - start )) s"
exit $status
