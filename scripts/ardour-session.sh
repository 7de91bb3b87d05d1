# shellcheck shell=bash
# Sourced by the scripts that drive Quintara Synth in Ardour 7: a private HOME whose Ardour runs on its Dummy
# backend and knows the bundle, and a session made headless by ardour7-lua with one MIDI track in which a small Lua
# processor holds C4 E4 G4 into the instrument while the transport rolls.
# The caller sets: bundle (the built "Quintara Synth.vst3", absolute), buffer (the Dummy backend's buffer size).
# Needs ardour (7.x; brings ardour7-lua and ardour-vst3-scanner).

ardour_libdir=$(ls -d /usr/lib/ardour[0-9]* 2>/dev/null | sort -V | tail -n 1)

# A held chord that sounds while the transport rolls (Ardour may silence notes when it stops).
ardour_chord_script='ardour {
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

# ardour_check_tools: stops with a message when Ardour's tools are missing.
ardour_check_tools() {
    command -v ardour7-lua >/dev/null || { echo "missing ardour7-lua"; exit 2; }
    [[ -x $ardour_libdir/ardour-vst3-scanner ]] || { echo "no ardour-vst3-scanner under /usr/lib/ardour*"; exit 2; }
}

# make_home DIR: a private HOME whose Ardour starts on the Dummy backend, skips its first-run wizard and opens
# with the mixer shown at the screen's top left.
make_home() {
    local h=$1 c=$1/.config/ardour7
    mkdir -p "$h/.vst3" "$c/scripts"
    ln -s "$bundle" "$h/.vst3/"
    printf '%s\n' "$ardour_chord_script" >"$c/scripts/chord_hold.lua"
    : >"$c/.a7"
    cat >"$c/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <!-- at least Ardour's own plug-in index version (7002 for Ardour 7): it then does not offer to scan -->
    <Option name="plugin-cache-version" value="99999"/>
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

# scan_bundle HOME LOG: Ardour's index of the bundle in that HOME (without one Ardour would ask to scan it).
# Ardour takes an index only when it is newer, in whole seconds, than the plug-in's module: a bundle built or
# copied within the same second would be left out of the session.
scan_bundle() {
    local h=$1 module
    module=$(find -L "$h/.vst3/$(basename "$bundle")" -name "*.so" | head -n 1)
    while [[ -n $module && $(date +%s) -le $(stat -L -c %Y "$module") ]]; do sleep 0.2; done
    HOME=$h XDG_CONFIG_HOME=$h/.config LD_LIBRARY_PATH=$ardour_libdir timeout 120 "$ardour_libdir/ardour-vst3-scanner" -f \
        "$h/.vst3/$(basename "$bundle")" >"$2" 2>&1
}

# make_session HOME DIR TRACK PLUGIN TYPE: a session with one MIDI track: the chord, then the instrument.
make_session() {
    local h=$1 s=$2 track=$3 plugin=$4 type=$5
    cat >"$s.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
-- Ardour 7.3 creates a session only on a running engine: without one its tracks' ports clash and it aborts.
if not AudioEngine:running () then assert (AudioEngine:start (false) == 0, "the Dummy backend did not start") end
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
