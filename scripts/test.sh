#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs every test (under Xvfb).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quintara_install_packages
quintara_configure
cmake --build "$QUINTARA_BUILD" --parallel "$(nproc)"
cd "$QUINTARA_BUILD"
# A test that fails is run once more: a few window and slot tests still depend on the load of the tests
# beside them on the shared display; one that fails twice fails the run.
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 900 --repeat until-pass:2
