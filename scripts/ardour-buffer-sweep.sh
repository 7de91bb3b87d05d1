#!/usr/bin/env bash
# Whether Ardour 7 survives its buffer size being changed again and again while Quintara Synth plays in it.
# Headless: ardour7-lua loads a session on the Dummy backend at 48 kHz (one MIDI track holding a chord into the
# instrument, see ardour-session.sh), rolls the transport and steps the buffer size through
# 128 256 512 1024 2048 1024 512 256 128 64 samples, 0.3 s each, SWEEPS times. Each run is a new Ardour under gdb: a
# crash prints the crashing thread's backtrace (and every thread's top frames) to the run's log, and the summary
# gives each run's sweeps done and, for a crash, the signal or glibc's message and the first frames of ours.
# Only the processes started here are ended.
#
# Usage: scripts/ardour-buffer-sweep.sh [BUNDLE] [RUNS] [SWEEPS]
#   BUNDLE  the built "Quintara Synth.vst3" (default: the one under build/)
#   RUNS    Ardour runs (default 2); SWEEPS  sweeps per run (default 40)
#   RACK="Gain Stereoizer"  built-in effects put in the instrument's rack (its first slots, switched on) through
#               the state Ardour restores into it
#   OUT=dir     keeps sessions and logs there (default: a new folder in /tmp)
#   BLOCKS=1    also has gdb count the blocks the host hands the plug-in that are longer than the last
#               setupProcessing allowed (x86-64: reads the arguments from their registers; slows each block)
# Exits 1 when a run crashed.
# Needs: ardour (7.x), gdb, python3.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bundle=${1:-$(find -L build -maxdepth 4 -type d -name "Quintara Synth.vst3" -path "*VST3*" 2>/dev/null | head -n 1)}
runs=${2:-2}
sweeps=${3:-40}
buffer=1024
[[ -d $bundle ]] || { echo "no Quintara Synth.vst3 found (give its path)"; exit 2; }
bundle=$(cd "$bundle" && pwd)
# shellcheck source=scripts/ardour-session.sh
source "$here/ardour-session.sh"
ardour_check_tools
command -v gdb >/dev/null || { echo "missing gdb"; exit 2; }

out=${OUT:-$(mktemp -d /tmp/ardour-buffer-sweep.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# set_rack SESSION-DIR NAME...: the instrument's state saved in the session gets the named built-in effects in its
# rack's first slots, switched on. Ardour keeps a VST3's state as a base64-coded preset stream in the processor's
# "chunk" node and restores it on load; the plug-in's own part of it is a binary value tree, followed by JUCE's data.
set_rack() {
    local s=$1 name uid specs=()
    shift
    for name in "$@"; do
        uid=$(sed -n "s/^ *{\"$name\", \([0-9]*\)},.*/\1/p" "$here/../source/shared/NativeEffects.cpp")
        [[ -n $uid ]] || { echo "no built-in effect named $name"; return 1; }
        specs+=("$name:$uid")
    done
    python3 - "$s/sess.ardour" "${specs[@]}" <<'EOF'
import base64, re, struct, sys

def read_int(b, i):  # JUCE's compressed int: a byte count (top bit: negative), then little-endian bytes
    n = b[i] & 0x7f
    v = int.from_bytes(b[i + 1:i + 1 + n], "little")
    return (-v if b[i] & 0x80 else v), i + 1 + n

def write_int(v):
    m = abs(v)
    bs = m.to_bytes((m.bit_length() + 7) // 8, "little")
    return bytes([len(bs) | (0x80 if v < 0 else 0)]) + bs

def read_text(b, i):
    j = b.index(0, i)
    return b[i:j].decode(), j + 1

def read_tree(b, i):  # [type, [[name, var bytes]...], [child...]]
    kind, i = read_text(b, i)
    n, i = read_int(b, i)
    props = []
    for _ in range(n):
        name, i = read_text(b, i)
        size, i = read_int(b, i)
        props.append([name, b[i:i + size]])
        i += size
    n, i = read_int(b, i)
    children = []
    for _ in range(n):
        child, i = read_tree(b, i)
        children.append(child)
    return [kind, props, children], i

def write_tree(t):
    out = t[0].encode() + b"\0" + write_int(len(t[1]))
    for name, value in t[1]:
        out += name.encode() + b"\0" + write_int(len(value)) + value
    return out + write_int(len(t[2])) + b"".join(write_tree(c) for c in t[2])

def text_var(s):
    return b"\x05" + s.encode() + b"\0"

def juce_hash(s):
    h = 0
    for ch in s:
        h = (31 * h + ord(ch)) & 0xffffffff
    return h

path = sys.argv[1]
xml = open(path).read()
found = re.findall(r"<chunk>(.*?)</chunk>", xml, re.S)
if len(found) != 1:
    sys.exit("the session holds %d plug-in states" % len(found))
stream = base64.b64decode(found[0])
at = struct.unpack("<q", stream[40:48])[0]
assert stream[at:at + 4] == b"List", "not a VST3 preset stream"
entries = {stream[at + 8 + 20 * k:at + 12 + 20 * k]: struct.unpack("<qq", stream[at + 12 + 20 * k:at + 28 + 20 * k])
           for k in range(struct.unpack("<i", stream[at + 4:at + 8])[0])}
start, size = entries[b"Comp"]
component = stream[start:start + size]
tree, end = read_tree(component, 0)
chain = next(c for c in tree[2] if c[0] == "effectsChain")
for slot, spec in enumerate(sys.argv[2:]):
    name, uid = spec.split(":")
    node = next(c for c in chain[2] if c[0] == "effect%d" % slot)
    node[1] = [p for p in node[1] if p[0] not in ("pluginName", "state")]
    node[1] += [["pluginName", text_var("custom-%s-%x-%x" % (name, juce_hash(name), int(uid)))], ["state", text_var("")]]
    node[2] = [c for c in node[2] if c[0] != "enabled"] + [["enabled", [["value", b"\x04" + struct.pack("<d", 1.0)]], []]]
component = write_tree(tree) + component[end:]
header = stream[:40] + struct.pack("<q", 48 + len(component))
stream = header + component + b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", 48, len(component))
xml = xml.replace(found[0], base64.b64encode(stream).decode())
open(path, "w").write(xml)
EOF
}

sweep_script() {
    cat <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("$1", "sess"), "could not load the session")
local eng, SR = Session:engine (), Session:sample_rate ()
Session:request_locate (6 * SR, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
print ("rolling: " .. tostring (Session:transport_rolling ()))
Session:save_state ("", false, false, false, false, false)
print ("saved while rolling")
for n = 1, $sweeps do
  for _, b in ipairs ({ 128, 256, 512, 1024, 2048, 1024, 512, 256, 128, 64 }) do
    eng:set_buffer_size (b); ARDOUR.LuaAPI.usleep (300000)
  end
  print ("sweep " .. n .. " done, rolling: " .. tostring (Session:transport_rolling ()))
end
close_session ()
print ("all sweeps done")
EOF
}

# gdb's commands: a crash's backtraces; with BLOCKS=1, each block longer than the last setup allowed is listed
# (the first with the host's frames): setupProcessing (ProcessSetup&) and process (ProcessData&) both hold the
# block size as their argument's third 32-bit field.
{
    echo "set debuginfod enabled off"
    echo "set pagination off"
    echo "set breakpoint pending on"
    echo "handle SIGPIPE SIGUSR1 SIGUSR2 SIG32 SIG33 SIG34 nostop noprint pass"
    if [[ ${BLOCKS:-0} == 1 ]]; then
        cat <<'EOF'
set $prepared = 1024
set $over = 0
break juce::JuceVST3Component::setupProcessing
commands
silent
set $prepared = *(int*)($rsi + 8)
continue
end
break juce::JuceVST3Component::process
commands
silent
if *(int*)($rsi + 8) > $prepared
  set $over = $over + 1
  printf "block over the setup: %d samples after a setup for %d (%d so far)\n", *(int*)($rsi + 8), $prepared, $over
  if $over == 1
    bt 8
  end
end
continue
end
EOF
    fi
    echo "run"
    echo "bt 40"
    echo "thread apply all bt 12"
} >"$out/commands.gdb"

crashed=0
summary=$out/summary.txt
: >"$summary"
for ((n = 1; n <= runs; n++)); do
    h=$out/home-$n s=$out/session-$n log=$out/run-$n.log
    make_home "$h"
    scan_bundle "$h" "$out/scan-$n.log" || { echo "the VST3 scan failed (see $out/scan-$n.log)"; exit 1; }
    make_session "$h" "$s" Quintara "Quintara Synth" VST3 || exit 1
    if [[ -n ${RACK:-} ]]; then set_rack "$s" $RACK || exit 1; fi
    sweep_script "$s" >"$out/sweep-$n.lua"
    HOME=$h XDG_CONFIG_HOME=$h/.config LD_LIBRARY_PATH=$ardour_libdir ARDOUR_DATA_PATH=/usr/share/ardour7 \
        ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=$ardour_libdir VAMP_PATH=$ardour_libdir/vamp \
        timeout -s KILL $((sweeps * 10 + 300)) stdbuf -oL -eL gdb -q -batch -nx -x "$out/commands.gdb" --args "$ardour_libdir/luasession" "$out/sweep-$n.lua" >"$log" 2>&1 </dev/null
    done_sweeps=$(grep -c '^sweep [0-9]* done' "$log")
    # What the instrument's rack held when Ardour saved the session, rolling, before the first sweep.
    rack=$(grep -q '^saved while rolling' "$log" && python3 -c 'import base64, re, sys
print(" ".join(re.findall(r"custom-([^-]+)-", base64.b64decode(re.search(r"<chunk>(.*?)</chunk>", open(sys.argv[1]).read(), re.S).group(1)).decode("latin-1"))) or "empty")' "$s/sess.ardour")
    echo "run $n: the rack as saved while rolling: ${rack:-(not saved)}" | tee -a "$summary"
    if grep -q '^all sweeps done' "$log" && ! grep -q '^Thread .* received signal' "$log"; then
        echo "run $n: $done_sweeps sweeps, no crash" | tee -a "$summary"
        [[ ${BLOCKS:-0} != 1 ]] || echo "run $n: blocks over the setup: $(grep -c '^block over the setup' "$log")" | tee -a "$summary"
    else
        what=$(grep -m1 -E 'received signal|corrupted|free\(\)|double free|malloc\(\)|Assertion' "$log")
        # The crashing thread's backtrace: its first frames past glibc's abort, and every frame of ours in it.
        top=$(awk '/received signal/ { on = 1 } on && /^Thread [0-9]+ \(/ { exit }
                   on && /^#[0-9]+ / && !/raise|abort|__libc_message|malloc_printerr|pthread_kill|_int_free|unlink_chunk|__GI_|_int_malloc/ { print; if (++k == 4) exit }' "$log")
        ours=$(awk '/received signal/ { on = 1 } on && /^Thread [0-9]+ \(/ { exit }
                    on && /^#[0-9]+ / && /source\/|juce_|Quintara/ { print; if (++k == 8) exit }' "$log")
        crashed=1
        [[ ${BLOCKS:-0} != 1 ]] || echo "run $n: blocks over the setup: $(grep -c '^block over the setup' "$log")" | tee -a "$summary"
        { echo "run $n: CRASH after $done_sweeps sweeps: ${what:-(no signal seen; see the log)}"
          printf '%s\n%s\n' "$top" "$ours" | awk 'NF && !seen[$0]++' | cut -c1-220 | sed 's/^/    /'; } | tee -a "$summary"
    fi
done
echo "logs: $out"
exit $crashed
