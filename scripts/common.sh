# Shared set-up of the build scripts: packages, ccache and the configured build folder.
set -euo pipefail

QUINTARA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUINTARA_BUILD="${QUINTARA_BUILD:-$QUINTARA_ROOT/build}"

quintara_packages=(
    juce-modules-source cmake ninja-build ccache g++ pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libflac-dev libvorbis-dev libasound2-dev libcurl4-gnutls-dev libfreetype-dev libfontconfig-dev
    libpng-dev libjpeg-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    liblilv-dev lv2-dev
    xvfb xauth python3
    openbox xdotool imagemagick x11-utils
)

quintara_install_packages() {
    local missing=()
    for p in "${quintara_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

quintara_configure() {
    export CCACHE_BASEDIR="$QUINTARA_ROOT"
    export CCACHE_SLOPPINESS="time_macros,include_file_mtime,include_file_ctime"
    export CCACHE_COMPILERCHECK=content
    # Debug information names the build folder; without this a fresh checkout elsewhere would miss the cache.
    export CCACHE_NOHASHDIR=1
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
    # Full debug information makes a build of every test program about 7 GB; line tables (-g1)
    # keep file:line in backtraces and profiles at about a third of that, for machines short of disk.
    local lean=()
    if [[ "${QUINTARA_LEAN_DEBUG_INFO:-0}" == 1 ]]; then
        lean=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
              -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
    fi
    cmake -S "$QUINTARA_ROOT" -B "$QUINTARA_BUILD" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${lean[@]}" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        "$@"
}
