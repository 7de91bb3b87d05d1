#!/usr/bin/env bash
# Builds the test programs with AddressSanitizer and UndefinedBehaviorSanitizer in their own build
# folder (build-asan, beside the normal build/) and runs the test suite there, the UI tests under
# Xvfb. Any use of freed memory, buffer overrun or undefined behaviour in our code stops the test
# that caused it with a report on its output.
#
#   bash scripts/sanitize.sh                 # build, then run every test
#   bash scripts/sanitize.sh -R '_ui|editor' # build, then only the tests ctest's regex selects
#   JOBS=3 bash scripts/sanitize.sh          # build and test jobs (default: number of cores)
#
# It is slow (about half an hour on six cores): the sanitizers make the code several times slower.
# JUCE 7.0.5 trips UBSan in its own files; scripts/sanitize.supp silences those by JUCE file name
# only, never a file of ours.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

JOBS="${JOBS:-$(nproc)}"
QUINTARA_BUILD="${QUINTARA_ASAN_BUILD:-$QUINTARA_ROOT/build-asan}"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize=vptr"

quintara_install_packages
quintara_configure -DQUINTARA_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$QUINTARA_BUILD" --parallel "$JOBS"

# handle_segv=0: the crash handler's own tests raise signals that ASan would otherwise take first.
# Leaks are not checked: JUCE's singletons and the X and font libraries keep memory until exit.
export ASAN_OPTIONS="handle_segv=0:detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$QUINTARA_ROOT/scripts/sanitize.supp:${UBSAN_OPTIONS:-}"

cd "$QUINTARA_BUILD"
start=$(date +%s)
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$JOBS" --timeout 1800 "$@" || status=$?
echo "Sanitized test run took $(( $(date +%s) - start )) s"
exit $status
