#!/usr/bin/env bash
# Installs what the benchmarks need, with the open plug-ins they measure against (Calf, LSP and ZynAddSubFX
# as LV2, hosted through lilv), and builds every benchmark program into build/bench/. Then, for example:
#   scripts/effect-figures.sh                      each picker entry in its slot and alone, beside its peer
#   build/bench/bench_synth_peer                   12 held voices through the built VST3 beside ZynAddSubFX
#   build/bench/bench_slot_effects --benchmark_filter='first_seconds/.*'
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The open plug-ins the peer benchmarks load (lilv itself is part of every build, so that CI builds those too).
quintara_packages+=(calf-plugins lsp-plugins-lv2 zynaddsubfx-lv2)
quintara_install_packages
quintara_configure -DQUINTARA_BUILD_BENCH=ON
targets=$(cmake --build "$QUINTARA_BUILD" --target help | sed -n 's/^\(bench_[A-Za-z0-9_]*\):.*/\1/p' | sort -u)
for peer in bench_peer_effects bench_synth_peer; do
    grep -qx "$peer" <<<"$targets" || { echo "bench: $peer was not configured (is lilv-0 found by pkg-config?)" >&2; exit 1; }
done
# shellcheck disable=SC2086
cmake --build "$QUINTARA_BUILD" --parallel "$(nproc)" --target $targets
echo "Benchmarks built in $QUINTARA_BUILD/bench; scripts/effect-figures.sh prints the effects' table."
