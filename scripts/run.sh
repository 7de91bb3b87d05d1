#!/usr/bin/env bash
# Installs what the build needs and builds the product.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quintara_install_packages
quintara_configure -DQUINTARA_BUILD_TESTS=OFF -DQUINTARA_BUILD_BENCH=OFF
cmake --build "$QUINTARA_BUILD" --parallel "$(nproc)"
