#!/usr/bin/env bash
# How much of one core Quintara Synth's editor adds to Ardour 7 while the transport rolls and a three-note chord
# sounds on its track.
# Ardour runs on its Dummy audio backend (no sound card), on a virtual display of its own, in a private HOME. The
# session is made headless by ardour7-lua: one MIDI track whose first processor is a small Lua script holding
# C4 E4 G4 while the transport rolls, followed by the instrument. With the mixer shown and the transport rolling, the
# Ardour process's CPU (utime+stime from /proc/<pid>/stat, and per thread from /proc/<pid>/task/*/stat) is taken with
# the instrument's editor closed (a) and open at the size it opens at (b), CYCLES times each, alternating; (b)-(a) is
# what the editor costs. The editor is opened by double-clicking the instrument in the mixer strip and closed with
# the window manager's Alt+F4; it is moved beside Ardour's window so that neither hides the other.
# Only the processes started here are ended.
#
# Usage: scripts/ardour-editor-cpu.sh [BUNDLE] [SECONDS] [CYCLES]
#   BUNDLE   the built "Quintara Synth.vst3" (default: the one under build/)
#   SECONDS  length of each figure (default 15); CYCLES  closed/open pairs (default 3)
#   REFERENCE=1  also measures ACE Reasonable Synth (Ardour's own instrument, generic editor) the same way
#   PERF=N       records N seconds of Ardour's GUI thread with the editor open (perf, 499 Hz, dwarf call graphs)
#                and prints its top symbols with their callers
#   OUT=dir      keeps screenshots, logs, per-thread tables and the profile there (default: a new folder in /tmp)
#   BUFFER=n     the Dummy backend's buffer size in samples (default 1024, Ardour's default)
# Needs: ardour (7.x; brings ardour7-lua and ardour-vst3-scanner), xvfb, openbox, xdotool, imagemagick, x11-utils,
#   and linux-perf for PERF (apt-get install -y ardour xvfb openbox xdotool imagemagick x11-utils linux-perf).
set -u
bundle=${1:-$(find -L build -maxdepth 4 -type d -name "Quintara Synth.vst3" -path "*VST3*" 2>/dev/null | head -n 1)}
secs=${2:-15}
cycles=${3:-3}
buffer=${BUFFER:-1024}
[[ -d $bundle ]] || { echo "no Quintara Synth.vst3 found (give its path)"; exit 2; }
bundle=$(cd "$bundle" && pwd)
for t in ardour ardour7-lua Xvfb openbox xdotool import xwininfo; do
    command -v "$t" >/dev/null || { echo "missing $t"; exit 2; }
done
libdir=$(ls -d /usr/lib/ardour[0-9]* 2>/dev/null | sort -V | tail -n 1)
[[ -x $libdir/ardour-vst3-scanner ]] || { echo "no ardour-vst3-scanner under /usr/lib/ardour*"; exit 2; }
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

# A held chord that sounds while the transport rolls (Ardour may silence notes when it stops).
chord_script='ardour {
	["type"] = "dsp", name = "Chord Hold", category = "Utility", license = "MIT", author = "measurement",
	description = [[Holds C4 E4 G4 while the transport rolls.]]
}
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } } end
local rolling = false
function dsp_run (_, _, n_samples)
	local cnt = 1
	local now = Session:transport_rolling ()
	if now ~= rolling then
		for _, n in ipairs ({ 60, 64, 67 }) do
			midiout[cnt] = { time = 1, data = { 0x80, n, 0 } }; cnt = cnt + 1
			if now then midiout[cnt] = { time = 1, data = { 0x90, n, 100 } }; cnt = cnt + 1 end
		end
	end
	rolling = now
end'

# make_home DIR: a private HOME whose Ardour starts on the Dummy backend, skips its first-run wizard and opens
# with the mixer shown at the screen's top left.
make_home() {
    local h=$1 c=$1/.config/ardour7
    mkdir -p "$h/.vst3" "$c/scripts"
    ln -s "$bundle" "$h/.vst3/"
    printf '%s\n' "$chord_script" >"$c/scripts/chord_hold.lua"
    : >"$c/.a7"
    cat >"$c/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="$buffer" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
    cat >"$c/instant.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="0" y="0" w="1348" h="713" current-tab="mixer"/>
</instant>
EOF
}

# make_session HOME DIR TRACK PLUGIN TYPE: a session with one MIDI track: the chord, then the instrument.
make_session() {
    local h=$1 s=$2 track=$3 plugin=$4 type=$5
    cat >"$s.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session ("$s", "sess", 48000), "could not create the session")
local pi = ARDOUR.LuaAPI.new_plugin_info ("$plugin", ARDOUR.PluginType.$type)
assert (not pi:isnil (), "Ardour does not list $plugin")
local tl = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
    ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, pi, nil, nil, 1, "$track",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
assert (tl:size () == 1, "no track")
for t in tl:iter () do
    local p = ARDOUR.LuaAPI.new_luaproc (Session, "Chord Hold")
    assert (not p:isnil (), "no Chord Hold processor")
    assert (t:add_processor_by_index (p, 0, nil, true) == 0, "could not add Chord Hold")
end
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("session made")
EOF
    HOME=$h XDG_CONFIG_HOME=$h/.config timeout 120 ardour7-lua "$s.lua" >"$s.log" 2>&1
    grep -q "session made" "$s.log" || { echo "could not make the session:"; tail -n 5 "$s.log"; return 1; }
}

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

# run TAG TRACK PLUGIN TYPE: start Ardour on a new session, roll, and take the figures closed/open.
run() {
    local tag=$1 track=$2 plugin=$3 type=$4 h="$out/home-$1" s="$out/session-$1" p main ed i x y w hgt
    make_home "$h"
    if [[ $type == VST3 ]]; then
        HOME=$h XDG_CONFIG_HOME=$h/.config LD_LIBRARY_PATH=$libdir timeout 120 "$libdir/ardour-vst3-scanner" -f \
            "$h/.vst3/$(basename "$bundle")" >"$out/scan-$tag.log" 2>&1 || { echo "the VST3 scan failed (see $out/scan-$tag.log)"; return 1; }
    fi
    make_session "$h" "$s" "$track" "$plugin" "$type" || return 1
    (export HOME=$h XDG_CONFIG_HOME=$h/.config; exec ardour -n -a "$s/sess.ardour" >"$out/ardour-$tag.log" 2>&1) &
    p=$!; pids+=("$p")
    for i in $(seq 60); do main=$(window "$p" ' - Ardour$'); [[ -n $main ]] && break; sleep 1
                           kill -0 "$p" 2>/dev/null || break; done
    if [[ -z $main ]]; then
        import -window root "$out/$tag-no-window.png"; echo "Ardour's window did not appear (see $out/$tag-no-window.png)"
        return 1
    fi
    sleep 5
    xdotool windowmove --sync "$main" 0 0 2>/dev/null; xdotool windowactivate --sync "$main" 2>/dev/null
    sleep 1
    xdotool key --clearmodifiers alt+m   # the mixer
    sleep 2
    xdotool key --clearmodifiers space   # roll
    sleep 10   # past the work that follows loading and the first roll
    import -window root "$out/$tag-rolling.png"
    table="$out/threads-$tag.txt"; : >"$table"
    local closed=() open=() size=""
    for ((i = 1; i <= cycles; i++)); do
        closed+=("$(measure "$p" "closed$i")")
        # The instrument is the strip's second processor, below the chord.
        xdotool windowactivate --sync "$main" 2>/dev/null
        xdotool mousemove --window "$main" 330 218 click --repeat 2 --delay 80 1
        xdotool mousemove 2550 1430   # away from both windows: no tooltip, no hover
        for _ in $(seq 20); do ed=$(window "$p" "^$track: "); [[ -n $ed ]] && break; sleep 0.5; done
        if [[ -z $ed ]]; then
            import -window root "$out/$tag-no-editor.png"; echo "the editor did not open (see $out/$tag-no-editor.png)"
            return 1
        fi
        sleep 1
        xdotool windowmove --sync "$ed" 1400 0 2>/dev/null
        sleep 4
        if [[ $i == 1 ]]; then
            import -window root "$out/$tag-editor-open.png"
            eval "$(xdotool getwindowgeometry --shell "$ed")"
            # The window holds Ardour's plug-in toolbar above the plug-in's own window.
            size="window ${WIDTH}x${HEIGHT}, plug-in's own window $(xwininfo -tree -id "$ed" | awk '/^ +0x/ { for (f = 1; f <= NF; f++) if ($f ~ /^[0-9]+x[0-9]+\+/) { split($f, g, "+"); split(g[1], wh, "x"); if (wh[1] * wh[2] >= best) { best = wh[1] * wh[2]; s = g[1] } } } END { print s }')"
        fi
        if [[ -n ${PERF:-} && $i == 1 ]]; then
            perf record -F 499 --call-graph dwarf,16384 -t "$p" -o "$out/perf-$tag.data" -- sleep "$PERF" >"$out/perf-$tag.log" 2>&1
        fi
        open+=("$(measure "$p" "open$i")")
        xdotool windowactivate --sync "$ed" 2>/dev/null; sleep 0.5; xdotool key --clearmodifiers alt+F4
        xdotool mousemove 2550 1430
        for _ in $(seq 20); do [[ -z $(window "$p" "^$track: ") ]] && break; sleep 0.5; done
        [[ -z $(window "$p" "^$track: ") ]] || { echo "the editor did not close"; return 1; }
        sleep 4
    done
    import -window root "$out/$tag-end.png"
    local mc mo
    mc=$(printf '%s\n' "${closed[@]}" | awk '{ s += $1 } END { printf "%.1f", s / NR }')
    mo=$(printf '%s\n' "${open[@]}" | awk '{ s += $1 } END { printf "%.1f", s / NR }')
    echo "$plugin ($type), transport rolling, chord held, ${secs} s each, buffer $buffer:"
    echo "  (a) editor closed: ${closed[*]}  mean $mc % of a core"
    echo "  (b) editor open:   ${open[*]}  mean $mo % of a core"
    echo "  the editor adds $(awk -v a="$mc" -v b="$mo" 'BEGIN { printf "%+.1f", b - a }') points; editor $size"
    echo "  per thread, mean % of a core closed -> open (threads above 0.2):"
    awk -v n="$cycles" '{ k = ($1 ~ /^open/) ? "o" : "c"; v[$2, k] += $3; names[$2] = 1 }
        END { for (t in names) { c = v[t, "c"] / n; o = v[t, "o"] / n
                  if (t != "process" && (c > 0.2 || o > 0.2)) printf "    %-24s %6.2f -> %6.2f  (%+.2f)\n", t, c, o, o - c } }' \
        "$table" | sort -k4 -g -r
    if [[ -n ${PERF:-} && -s $out/perf-$tag.data ]]; then
        perf report -i "$out/perf-$tag.data" --no-children --percent-limit 1.5 --stdio -g caller,0.5,callee,function,percent \
            --max-stack 12 >"$out/perf-$tag.txt" 2>/dev/null
        perf report -i "$out/perf-$tag.data" --no-children --stdio -g none --percent-limit 0.7 2>/dev/null \
            | grep -v '^#' | grep -v '^$' | head -n 30 >"$out/perf-$tag-flat.txt"
        echo "  profile of the GUI thread, editor open (${PERF} s; callers in $out/perf-$tag.txt):"
        sed 's/^/    /' "$out/perf-$tag-flat.txt"
    fi
    kill "$p" 2>/dev/null
    for _ in $(seq 20); do kill -0 "$p" 2>/dev/null || break; sleep 0.5; done
    kill -9 "$p" 2>/dev/null
    true
}

run quintara Quintara "Quintara Synth" VST3
if [[ ${REFERENCE:-0} == 1 ]]; then
    echo
    run reference Reference "ACE Reasonable Synth" LV2
fi
echo "screenshots, logs and tables: $out"
