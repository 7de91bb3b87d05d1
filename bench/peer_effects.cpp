// What the open effects nearest to each picker entry cost, measured as the slot benchmark (slot_effects) measures
// ours: nanoseconds per stereo sample frame at 96 kHz in blocks of 1024, default settings, stereo noise in. The peers
// are LV2 plug-ins (Debian's calf-plugins and lsp-plugins-lv2) run through lilv, as a host runs them; a peer that is
// not installed is skipped with a note. Built only where lilv is found.

#include "Lv2UridMap.h"

#include <benchmark/benchmark.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
// The rate goes to instantiation. The block length sizes the audio buffers and is also the frame
// count of each run, so a plug-in stays within what it was given.
constexpr double rate = 96000.0;
constexpr uint32_t blockLength = 1024;

/** A peer and the picker entry it stands beside. */
struct Peer
{
    const char* entry;
    const char* name;
    const char* uri;
};

// The entry names the benchmark, the URI alone finds the plug-in, and the name appears only in
// messages and the label. One peer may stand beside several entries, as Calf Reverb does, and is
// then measured once for each.
const Peer peers[] = {
    {"Delay", "Calf Vintage Delay", "http://calf.sourceforge.net/plugins/VintageDelay"},
    {"Reverb", "Calf Reverb", "http://calf.sourceforge.net/plugins/Reverb"},
    {"Sablewick", "Calf Reverb", "http://calf.sourceforge.net/plugins/Reverb"},
    {"Compressor", "LSP Compressor Stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo"},
    {"Limiter", "LSP Limiter Stereo", "http://lsp-plug.in/plugins/lv2/limiter_stereo"},
    {"Flanger", "Calf Flanger", "http://calf.sourceforge.net/plugins/Flanger"},
    {"Chorus", "Calf Multi Chorus", "http://calf.sourceforge.net/plugins/MultiChorus"},
    {"Vibrato", "Calf Multi Chorus", "http://calf.sourceforge.net/plugins/MultiChorus"},
    {"Tremolo", "Calf Pulsator", "http://calf.sourceforge.net/plugins/Pulsator"},
    {"RingMod", "Calf Ring Modulator", "http://calf.sourceforge.net/plugins/RingModulator"},
    {"Vovizezuz 5", "Calf Saturator", "http://calf.sourceforge.net/plugins/Saturator"},
    {"BitCrusher", "Calf Crusher", "http://calf.sourceforge.net/plugins/Crusher"},
    {"AutoFilter", "Calf Filter", "http://calf.sourceforge.net/plugins/Filter"},
    {"Multi Band EQ", "Calf Equalizer 5 Band", "http://calf.sourceforge.net/plugins/Equalizer5Band"},
    {"Varnis EQ", "Calf Equalizer 8 Band", "http://calf.sourceforge.net/plugins/Equalizer8Band"},
    {"Graphic Equalizer", "Calf Equalizer 30 Band", "http://calf.sourceforge.net/plugins/Equalizer30Band"},
    {"Zidarer", "Calf Equalizer 30 Band", "http://calf.sourceforge.net/plugins/Equalizer30Band"},
    {"Stereoizer", "Calf Haas Enhancer", "http://calf.sourceforge.net/plugins/HaasEnhancer"},
    {"Gain", "Calf Stereo Tools", "http://calf.sourceforge.net/plugins/StereoTools"},
    {"Dozozo Zeziziz", "Calf Reverse Delay", "http://calf.sourceforge.net/plugins/ReverseDelay"},
    {"Stutter", "Calf Reverse Delay", "http://calf.sourceforge.net/plugins/ReverseDelay"},
};

struct World
{
    World()
    {
        world = lilv_world_new();
        // Reads the installed LV2 bundles; until this has run, a lookup by URI finds no plug-in.
        lilv_world_load_all (world);
        audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        control = lilv_new_uri (world, LV2_CORE__ControlPort);
        input = lilv_new_uri (world, LV2_CORE__InputPort);
        atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        cv = lilv_new_uri (world, LV2_CORE__CVPort);
    }

    ~World()
    {
        // The nodes belong to the world, so they are freed before it.
        for (auto* node : {audio, control, input, atom, cv})
            lilv_node_free (node);
        lilv_world_free (world);
    }

    LilvWorld* world = nullptr;
    LilvNode *audio = nullptr, *control = nullptr, *input = nullptr, *atom = nullptr, *cv = nullptr;
};

// Built on the first call, which runPeer makes ahead of its timed loop, and then shared, so the
// bundles are read once per process.
World& world()
{
    static World w;
    return w;
}

// The library may call this several times for one peer while it settles on an iteration count.
// Each call makes, connects, warms up and frees its own instance; only the loop over the state is
// timed.
void runPeer (benchmark::State& state, const Peer& peer)
{
    auto& w = world();
    auto* uri = lilv_new_uri (w.world, peer.uri);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (w.world), uri);
    // The plug-in found belongs to the world's list, not to this node, so the node can go before
    // the result is checked.
    lilv_node_free (uri);
    if (plugin == nullptr)
    {
        state.SkipWithError ((std::string (peer.name) + " is not installed").c_str());
        return;
    }

    // Declared before the instance is made and alive until after it is freed, since a plug-in may
    // keep the mapping and call it while running. The null pointer ends the feature list.
    UridMap urids;
    const LV2_Feature* features[] = {&urids.mapFeature, nullptr};
    auto* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == nullptr)
    {
        state.SkipWithError ((std::string (peer.name) + " made no instance").c_str());
        return;
    }

    // Control ports at their defaults; audio ports in order (left, right) on the noise and the output; anything
    // else on a buffer of its own that says nothing (an empty atom sequence).
    const auto ports = lilv_plugin_get_num_ports (plugin);
    std::vector<float> defaults (ports, 0.0f), mins (ports, 0.0f), maxs (ports, 0.0f);
    lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
    // Sized once and never grown, because the plug-in keeps the address of each element. Control
    // outputs are connected here too, so the plug-in writes its readings into this array.
    std::vector<float> controls (ports, 0.0f);
    // The outer vectors grow while ports are being connected. That moves the inner vectors but not
    // their heap storage, so addresses already handed out stay valid.
    std::vector<std::vector<float>> audioIn, audioOut, others;
    std::vector<std::vector<uint64_t>> atoms;
    std::vector<std::pair<uint32_t, size_t>> atomPorts;
    // The fixed seed gives every run the same noise, while left and right differ because they draw
    // from it one after the other.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (uint32_t i = 0; i < ports; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool isInput = lilv_port_is_a (plugin, port, w.input);
        if (lilv_port_is_a (plugin, port, w.control))
        {
            // A port that declares no default is reported as NaN, which must not reach the
            // plug-in, so it gets 0.
            controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
            lilv_instance_connect_port (instance, i, &controls[i]);
        }
        else if (lilv_port_is_a (plugin, port, w.audio))
        {
            auto& list = isInput ? audioIn : audioOut;
            list.emplace_back (blockLength, 0.0f);
            if (isInput)
                for (auto& s : list.back())
                    s = noise (random);
            lilv_instance_connect_port (instance, i, list.back().data());
        }
        else if (lilv_port_is_a (plugin, port, w.atom))
        {
            // Elements of 64 bits give the alignment atoms need; 8192 of them make 65,536 bytes.
            atoms.emplace_back (8192, 0);
            atomPorts.emplace_back (i, atoms.size() - 1);
            lilv_instance_connect_port (instance, i, atoms.back().data());
        }
        else
        {
            others.emplace_back (blockLength, 0.0f);
            lilv_instance_connect_port (instance, i, others.back().data());
        }
    }

    // Needed before each run, because a plug-in replaces an output's size with that of what it
    // wrote, and the next block would find less room. The size leaves out the 8-byte atom header:
    // an output offers 65,536 - 8 = 65,528 bytes, and an empty input holds just its 8-byte body.
    const auto resetAtoms = [&]
    {
        for (const auto& [index, buffer] : atomPorts)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atoms[buffer].data());
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const bool isInput = lilv_port_is_a (plugin, port, w.input);
            // An input says "no events"; an output offers its whole buffer.
            sequence->atom.size = isInput ? (uint32_t) sizeof (LV2_Atom_Sequence_Body)
                                          : (uint32_t) (atoms[buffer].size() * sizeof (uint64_t) - sizeof (LV2_Atom));
            sequence->atom.type = isInput ? urids.map (&urids, LV2_ATOM__Sequence) : urids.map (&urids, LV2_ATOM__Chunk);
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
    };

    lilv_instance_activate (instance);
    // Sixteen untimed blocks, 16,384 frames or about 0.17 s of sound, keep first-run costs out of
    // the figure.
    for (int i = 0; i < 16; ++i)
    {
        resetAtoms();
        lilv_instance_run (instance, blockLength);
    }

    for (auto _ : state)
    {
        resetAtoms();
        lilv_instance_run (instance, blockLength);
        // A peer without audio outputs has no front buffer to take.
        if (! audioOut.empty())
            benchmark::DoNotOptimize (audioOut.front().data());
    }
    // An inverted rate is time divided by count: 1,000 iterations in 10.24 ms are 1,024,000
    // frames, so 10 ns each.
    state.counters["per_sample"] = benchmark::Counter ((double) state.iterations() * blockLength,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel (std::string (peer.name) + ", beside " + peer.entry);

    // LV2 requires an activated instance to be deactivated before it is freed.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}
} // namespace

int main (int argc, char** argv)
{
    // The lambda refers to the table's element, which has static storage and so is still there
    // when the benchmarks run.
    for (const auto& peer : peers)
        benchmark::RegisterBenchmark ((std::string ("peer/") + peer.entry).c_str(), [&peer] (benchmark::State& s) { runPeer (s, peer); });
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
