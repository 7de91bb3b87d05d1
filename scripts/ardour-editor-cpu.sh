#!/usr/bin/env bash
# How much of one core Quintara Synth's editor adds to Ardour 7 while the transport rolls and a three-note chord
# sounds on its track.
# Ardour runs on its Dummy audio backend (no sound card), on a virtual display of its own, in a private HOME. The
# session is made headless by ardour7-lua: one MIDI track whose first processor is a small Lua script holding
# C4 E4 G4 while the transport rolls, followed by the instrument. With the mixer shown and the transport rolling, the
# Ardour process's CPU (utime+stime from /proc/<pid>/stat, and per thread from /proc/<pid>/task/*/stat) is taken with
# the instrument's editor (a) not opened yet, (b) open at the size it opens at, (c) closed again; (b)-(a) is what the
# editor costs. Ardour only hides a plug-in's window when it is closed, so (c) shows what a closed editor still costs.
# Each of CYCLES runs starts a new Ardour on a new session. The editor is opened by double-clicking the instrument in
# the mixer strip, closed with the window manager's Alt+F4, and sits beside Ardour's window so neither hides the other.
# Only the processes started here are ended.
#
# Usage: scripts/ardour-editor-cpu.sh [BUNDLE] [SECONDS] [CYCLES]
#   BUNDLE   the built "Quintara Synth.vst3" (default: the one under build/)
#   SECONDS  length of each figure (default 15); CYCLES  Ardour runs (default 3)
#   REFERENCE=1  also measures ACE Reasonable Synth (Ardour's own instrument, generic editor) the same way
#   PERF=N       records N seconds of Ardour's GUI thread with the editor open, in the first run (perf, 499 Hz,
#                dwarf call graphs), and prints its top symbols (callers and inclusive figures in files)
#   OUT=dir      keeps screenshots, logs, per-thread tables and the profile there (default: a new folder in /tmp)
#   BUFFER=n     the Dummy backend's buffer size in samples (default 1024, Ardour's default)
# The HOME and the session come from ardour-session.sh, shared with ardour-buffer-sweep.sh.
# Needs: ardour (7.x; brings ardour7-lua and ardour-vst3-scanner), xvfb, openbox, xdotool, imagemagick, x11-utils,
#   and linux-perf for PERF (apt-get install -y ardour xvfb openbox xdotool imagemagick x11-utils linux-perf).
set -u
bundle=${1:-$(find -L build -maxdepth 4 -type d -name "Quintara Synth.vst3" -path "*VST3*" 2>/dev/null | head -n 1)}
secs=${2:-15}
cycles=${3:-3}
buffer=${BUFFER:-1024}
[[ -d $bundle ]] || { echo "no Quintara Synth.vst3 found (give its path)"; exit 2; }
bundle=$(cd "$bundle" && pwd)
# shellcheck source=scripts/ardour-session.sh
source "$(dirname "${BASH_SOURCE[0]}")/ardour-session.sh"
ardour_check_tools
for t in ardour Xvfb openbox xdotool import xwininfo; do
    command -v "$t" >/dev/null || { echo "missing $t"; exit 2; }
done
[[ -z ${PERF:-} ]] || command -v perf >/dev/null || { echo "missing perf"; exit 2; }

out=${OUT:-$(mktemp -d /tmp/ardour-editor-cpu.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
pids=()
cleanup() {
    local p
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        p=${pids[i]}
        kill "$p" 2>/dev/null && { for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$p" 2>/dev/null || break; sleep 0.5; done
                                   kill -9 "$p" 2>/dev/null; }
    done
    true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

disp=$((300 + RANDOM % 500))
while [[ -e /tmp/.X11-unix/X$disp || -e /tmp/.X$disp-lock ]]; do disp=$((disp + 1)); done
# Wide enough for Ardour's window and the editor side by side: a hidden part of a window is not painted.
Xvfb ":$disp" -screen 0 2560x1440x24 -nolisten tcp >"$out/xvfb.log" 2>&1 & pids+=($!)
sleep 1
DISPLAY=":$disp" openbox >"$out/openbox.log" 2>&1 & pids+=($!)
sleep 1
export DISPLAY=":$disp"
tck=$(getconf CLK_TCK)

# stats PID: "tid name ticks" for each thread (name of the process's main thread marked), then "total process ticks".
stats() {
    local p=$1 t s n
    for t in /proc/"$p"/task/*; do
        s=$(cat "$t/stat" 2>/dev/null) || continue
        n=$(tr ' ' '_' <"$t/comm")
        [[ ${t##*/} == "$p" ]] && n="$n(main)"
        s=${s##*) }; set -- $s
        echo "${t##*/} $n $((${12} + ${13}))"
    done
    s=$(cat "/proc/$p/stat"); s=${s##*) }; set -- $s
    echo "total process $((${12} + ${13}))"
}

# measure PID LABEL: the process's and each thread's share of a core over $secs seconds, appended to $table
# as "label name percent"; prints the process's figure.
measure() {
    local p=$1 label=$2 a b
    a=$(stats "$p"); sleep "$secs"; b=$(stats "$p")
    awk -v s="$secs" -v t="$tck" -v l="$label" '
        NR == FNR { a[$1] = $3; next }
        ($1 in a) { d[$2] += ($3 - a[$1]) * 100 / (t * s) }
        END { for (n in d) printf "%s %s %.2f\n", l, n, d[n] }' <(echo "$a") <(echo "$b") >>"$table"
    awk -v l="$label" '$1 == l && $2 == "process" { printf "%.1f", $3 }' "$table"
}

# window PID NAME-REGEX: the first visible window of the process whose name matches.
window() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        [[ $(xdotool getwindowname "$w" 2>/dev/null) =~ $2 ]] && { echo "$w"; return; }
    done
}

# stop_ardour PID: ends that Ardour (it saves nothing that matters here).
stop_ardour() {
    kill "$1" 2>/dev/null
    for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.5; done
    kill -9 "$1" 2>/dev/null
    true
}

# cycle TAG N TRACK PLUGIN TYPE: a new HOME and session, Ardour started on it with the mixer shown and the transport
# rolling; the figures with the editor (a) never opened yet, (b) open, (c) closed again. Appends "a b c" to $figures.
cycle() {
    local tag=$1 n=$2 track=$3 plugin=$4 type=$5 h="$out/home-$1-$2" s="$out/session-$1-$2" p main ed fa fb fc
    make_home "$h"
    # Both runs see the same plug-ins: without an index of the bundle Ardour would ask to scan it.
    scan_bundle "$h" "$out/scan-$tag-$n.log" || { echo "the VST3 scan failed (see $out/scan-$tag-$n.log)"; return 1; }
    make_session "$h" "$s" "$track" "$plugin" "$type" || return 1
    (export HOME=$h XDG_CONFIG_HOME=$h/.config; exec ardour -n -a "$s/sess.ardour" >"$out/ardour-$tag-$n.log" 2>&1) &
    p=$!; pids+=("$p")
    for _ in $(seq 60); do main=$(window "$p" ' - Ardour$'); [[ -n $main ]] && break; sleep 1
                           kill -0 "$p" 2>/dev/null || break; done
    if [[ -z $main ]]; then
        import -window root "$out/$tag-$n-no-window.png"; echo "Ardour's window did not appear (see $out/$tag-$n-no-window.png)"
        return 1
    fi
    sleep 5
    xdotool windowmove --sync "$main" 0 0 2>/dev/null; xdotool windowactivate --sync "$main" 2>/dev/null
    sleep 1
    xdotool key --clearmodifiers alt+m   # the mixer
    sleep 2
    xdotool key --clearmodifiers space   # roll
    xdotool mousemove 2550 1430   # away from both windows: no tooltip, no hover
    sleep 15   # past the work that follows loading and the first roll
    import -window root "$out/$tag-$n-rolling.png"
    fa=$(measure "$p" "$n-a-never-opened")
    # The instrument is the strip's second processor, below the chord: the second pre-fader (red) row down the strip's
    # processor box, looked for in a column left of the names (thin red pin marks between rows do not count). A
    # double-click there shows its editor.
    local row
    import -window "$main" "$out/$tag-$n-main.png"
    row=$(convert "$out/$tag-$n-main.png" -crop 1x150+299+170 txt:- | awk -F'[,:() ]+' 'NR > 1 {
              red = $3 > $4 + 40
              if (red && ! inrun) first = $2
              if (! red && inrun && $2 - first >= 10 && ++rows == 2) { print 170 + int((first + $2) / 2); exit }
              inrun = red }')
    [[ -n $row ]] || { echo "no instrument in the mixer strip (see $out/$tag-$n-main.png)"; return 1; }
    xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool mousemove --window "$main" 299 "$row" click --repeat 2 --delay 80 1
    xdotool mousemove 2550 1430
    for _ in $(seq 20); do ed=$(window "$p" "^$track: "); [[ -n $ed ]] && break; sleep 0.5; done
    if [[ -z $ed ]]; then
        import -window root "$out/$tag-$n-no-editor.png"; echo "the editor did not open (see $out/$tag-$n-no-editor.png)"
        return 1
    fi
    sleep 1
    xdotool windowmove --sync "$ed" 1400 0 2>/dev/null
    sleep 5
    import -window root "$out/$tag-$n-editor-open.png"
    if [[ $n == 1 ]]; then
        eval "$(xdotool getwindowgeometry --shell "$ed")"
        # Ardour's window holds its plug-in toolbar above the plug-in's own window.
        size="window ${WIDTH}x${HEIGHT}, its largest inner window (the plug-in's own) $(xwininfo -tree -id "$ed" | awk '/^ +0x/ { for (f = 1; f <= NF; f++) if ($f ~ /^[0-9]+x[0-9]+\+/) { split($f, g, "+"); split(g[1], wh, "x"); if (wh[1] * wh[2] >= best) { best = wh[1] * wh[2]; s = g[1] } } } END { print s }')"
    fi
    fb=$(measure "$p" "$n-b-open")
    if [[ -n ${PERF:-} && $n == 1 ]]; then
        perf record -F 499 --call-graph dwarf,16384 -t "$p" -o "$out/perf-$tag.data" -- sleep "$PERF" >"$out/perf-$tag.log" 2>&1
    fi
    # Closed as a musician closes it (the window manager's close); Ardour hides the window.
    xdotool windowactivate --sync "$ed" 2>/dev/null; sleep 0.5; xdotool key --clearmodifiers alt+F4
    xdotool mousemove 2550 1430
    for _ in $(seq 20); do [[ -z $(window "$p" "^$track: ") ]] && break; sleep 0.5; done
    [[ -z $(window "$p" "^$track: ") ]] || { echo "the editor did not close"; return 1; }
    sleep 5
    fc=$(measure "$p" "$n-c-closed-again")
    import -window root "$out/$tag-$n-end.png"
    stop_ardour "$p"
    echo "$fa $fb $fc" >>"$figures"
}

# run TAG TRACK PLUGIN TYPE: CYCLES cycles, then the figures, per thread, and the profile.
run() {
    local tag=$1 track=$2 plugin=$3 type=$4 n
    table="$out/threads-$tag.txt"; figures="$out/figures-$tag.txt"; size=""
    : >"$table"; : >"$figures"
    for ((n = 1; n <= cycles; n++)); do cycle "$tag" "$n" "$track" "$plugin" "$type" || return 1; done
    echo "$plugin ($type), transport rolling, chord held, ${secs} s each, buffer $buffer, $cycles Ardour runs:"
    awk '{ a = a " " $1; b = b " " $2; c = c " " $3; sa += $1; sb += $2; sc += $3 }
        END { printf "  (a) editor never opened: %s  mean %.1f %% of a core\n", a, sa / NR
              printf "  (b) editor open:         %s  mean %.1f %% of a core\n", b, sb / NR
              printf "  (c) editor closed again: %s  mean %.1f %% of a core\n", c, sc / NR
              printf "  the editor adds %+.1f points (b-a); closed again it still costs %+.1f (c-a)\n", (sb - sa) / NR, (sc - sa) / NR }' "$figures"
    echo "  editor: $size"
    echo "  per thread, mean % of a core (a) -> (b) -> (c), threads above 0.2:"
    awk -v n="$cycles" '{ split($1, l, "-"); v[$2, l[2]] += $3; names[$2] = 1 }
        END { for (t in names) { a = v[t, "a"] / n; b = v[t, "b"] / n; c = v[t, "c"] / n
                  if (t != "process" && (a > 0.2 || b > 0.2 || c > 0.2))
                      printf "    %-22s %6.2f -> %6.2f -> %6.2f  (b-a %+.2f)\n", t, a, b, c, b - a } }' "$table" | sort -k4 -g -r
    if [[ -n ${PERF:-} && -s $out/perf-$tag.data ]]; then
        perf report -i "$out/perf-$tag.data" --no-children --percent-limit 1 --stdio -g caller,0.5,callee,function,percent \
            >"$out/perf-$tag.txt" 2>/dev/null
        perf report -i "$out/perf-$tag.data" --children --percent-limit 3 --stdio -g none --sort symbol 2>/dev/null \
            | grep -v '^#' | grep -v '^$' | head -n 40 >"$out/perf-$tag-inclusive.txt"
        perf report -i "$out/perf-$tag.data" --no-children --stdio -g none --sort dso,symbol --percent-limit 0.7 2>/dev/null \
            | grep -v '^#' | grep -v '^$' | cut -c1-160 | sed 's/ *$//' | head -n 30 >"$out/perf-$tag-flat.txt"
        echo "  profile of Ardour's GUI thread, editor open (${PERF} s; callers in $out/perf-$tag.txt, inclusive in"
        echo "  $out/perf-$tag-inclusive.txt):"
        sed 's/^/    /' "$out/perf-$tag-flat.txt"
    fi
}

run quintara Quintara "Quintara Synth" VST3
if [[ ${REFERENCE:-0} == 1 ]]; then
    echo
    run reference Reference "ACE Reasonable Synth" LV2
fi
echo "screenshots, logs and tables: $out"
