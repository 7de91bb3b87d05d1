#!/usr/bin/env bash
# Installs what the build needs, builds the plug-in (VST3 and Standalone) and starts the Standalone app.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quintara_install_packages
quintara_configure -DQUINTARA_BUILD_TESTS=OFF -DQUINTARA_BUILD_BENCH=OFF
cmake --build "$QUINTARA_BUILD" --parallel "$(nproc)" --target QuintaraSynth_VST3 QuintaraSynth_Standalone

artefacts="$QUINTARA_BUILD/QuintaraSynth_artefacts/RelWithDebInfo"
echo "VST3 plug-in: $artefacts/VST3/Quintara Synth.vst3"
exec "$artefacts/Standalone/Quintara Synth" "$@"
