// What 12 held voices of the synthesizer's default patch cost next to an open synthesizer's default patch holding
// the same 12 notes: the built VST3 as JUCE's VST3 host loads it, and ZynAddSubFX's LV2 plug-in (Debian's
// zynaddsubfx-lv2) run through lilv, as a host runs it. Both at 48 kHz in blocks of 512, notes 48, 51, ... 81 at
// velocity 100, held into their sustain before measuring; one process, the two rendering a block in turn so that
// whatever else the machine does falls on both alike. Reports each one's median time per block (the wall clock and
// the rendering thread's CPU time), per sample, and ours over the peer's ("ratio", from the medians); the level of
// each output, so that a silent render cannot pass for a fast one. The peer is skipped with a note when it is not
// installed. Built only where lilv is found and the build makes the VST3.

#include "Lv2UridMap.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <time.h>

void installXErrorHandler();

namespace
{
constexpr double rate = 48000.0;
constexpr int blockLength = 512;
constexpr int heldNotes = 12;
constexpr int settleBlocks = 200;
const char* const peerUri = "http://zynaddsubfx.sourceforge.net";

int noteNumber (int i)
{
    return 48 + 3 * i;
}

/** The time a block took on the wall clock and in the thread's own CPU time, in nanoseconds. */
struct Stopwatch
{
    static double threadNanoseconds()
    {
        timespec t{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
    }

    template <typename Work>
    void time (Work&& work)
    {
        const auto cpuStart = threadNanoseconds();
        const auto start = std::chrono::steady_clock::now();
        work();
        wall.push_back (std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count());
        cpu.push_back (threadNanoseconds() - cpuStart);
    }

    static double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
        return values[values.size() / 2];
    }

    std::vector<double> wall, cpu;
};

double rms (const float* samples, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) samples[i] * samples[i];
    return std::sqrt (sum / n);
}

double decibels (double level)
{
    return 20.0 * std::log10 (std::max (level, 1.0e-12));
}

/** The built synthesizer, loaded through its VST3 as a host loads it. */
struct Ours
{
    bool load (std::string& error)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        // QUINTARA_BENCH_VST3 names another build of the plug-in to compare with.
        const auto* other = std::getenv ("QUINTARA_BENCH_VST3");
        const juce::File bundle (other != nullptr ? juce::String (other) : juce::String (QUINTARA_SYNTH_VST3_PATH));
        format.findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
        {
            error = "the built VST3 was not found at " + bundle.getFullPathName().toStdString();
            return false;
        }
        juce::String message;
        instance = format.createInstanceFromDescription (*found.getFirst(), rate, blockLength, message);
        if (instance == nullptr)
        {
            error = "the built VST3 made no instance: " + message.toStdString();
            return false;
        }
        // A message the plug-in puts up while offline goes on the virtual display; what the display server
        // refuses it is not this measurement's concern.
        installXErrorHandler();
        instance->setPlayConfigDetails (0, 2, rate, blockLength);
        instance->prepareToPlay (rate, blockLength);
        // Its default patch and wave tables are made in the background.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2000);
        for (int i = 0; i < heldNotes; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, noteNumber (i), (juce::uint8) 100), i);
        return true;
    }

    void render()
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        midi.clear();
    }

    double level() const
    {
        return rms (buffer.getReadPointer (0), blockLength);
    }

    ~Ours()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer{2, blockLength};
    juce::MidiBuffer midi;
};

/** The peer, with the host features it requires: URIs mapped to numbers, the block and rate as options and a worker
    that does its work at once. */
struct Peer
{
    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        auto* peer = static_cast<Peer*> (handle);
        if (peer->worker != nullptr && peer->worker->work_response != nullptr)
            return peer->worker->work_response (lilv_instance_get_handle (peer->instance), size, data);
        return LV2_WORKER_ERR_UNKNOWN;
    }

    static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto* peer = static_cast<Peer*> (handle);
        if (peer->worker == nullptr || peer->worker->work == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        return peer->worker->work (lilv_instance_get_handle (peer->instance), &Peer::respond, peer, size, data);
    }

    bool load (std::string& error)
    {
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, peerUri);
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin == nullptr)
        {
            error = "ZynAddSubFX (LV2) is not installed (Debian: zynaddsubfx-lv2)";
            return false;
        }

        const auto intType = urids.map (LV2_ATOM__Int), floatType = urids.map (LV2_ATOM__Float);
        blockValue = blockLength;
        rateValue = (float) rate;
        options = {{LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &blockValue},
                   {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockValue},
                   {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &rateValue},
                   {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        optionsFeature.data = options.data();
        const LV2_Feature* features[] = {&urids.mapFeature, &optionsFeature, &scheduleFeature, nullptr};
        instance = lilv_plugin_instantiate (plugin, rate, features);
        if (instance == nullptr)
        {
            error = "ZynAddSubFX made no instance";
            return false;
        }
        worker = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance, LV2_WORKER__interface));

        auto* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        auto* input = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const auto ports = lilv_plugin_get_num_ports (plugin);
        std::vector<float> mins (ports), maxs (ports), defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
        controls.assign (ports, 0.0f);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool isInput = lilv_port_is_a (plugin, port, input);
            if (lilv_port_is_a (plugin, port, control))
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, audio))
            {
                outputs.emplace_back (blockLength, 0.0f);
                lilv_instance_connect_port (instance, i, outputs.back().data());
            }
            else if (lilv_port_is_a (plugin, port, atom))
            {
                lilv_instance_connect_port (instance, i, isInput ? eventsIn.data() : eventsOut.data());
            }
        }
        for (auto* node : {audio, control, input, atom})
            lilv_node_free (node);

        sequenceType = urids.map (LV2_ATOM__Sequence);
        chunkType = urids.map (LV2_ATOM__Chunk);
        midiType = urids.map (LV2_MIDI__MidiEvent);
        lilv_instance_activate (instance);
        active = true;
        clearEvents();
        for (int i = 0; i < heldNotes; ++i)
            addNoteOn (i, noteNumber (i), 100);
        return true;
    }

    void clearEvents()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn.data());
        in->atom.type = sequenceType;
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->body.unit = 0;
        in->body.pad = 0;
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (eventsOut.data());
        out->atom.type = chunkType;
        out->atom.size = (uint32_t) (eventsOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    }

    void addNoteOn (int64_t frame, int note, int velocity)
    {
        struct
        {
            LV2_Atom_Event event;
            uint8_t message[3];
        } noteOn{};
        noteOn.event.time.frames = frame;
        noteOn.event.body.type = midiType;
        noteOn.event.body.size = 3;
        noteOn.message[0] = 0x90;
        noteOn.message[1] = (uint8_t) note;
        noteOn.message[2] = (uint8_t) velocity;
        // Appended after the sequence's last event, padded to 8 bytes as events are.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn.data());
        const auto eventSize = (uint32_t) sizeof (LV2_Atom_Event) + noteOn.event.body.size;
        auto* end = reinterpret_cast<uint8_t*> (&sequence->body) + sequence->atom.size;
        std::memcpy (end, &noteOn, eventSize);
        sequence->atom.size += (eventSize + 7u) & ~7u;
    }

    void render()
    {
        lilv_instance_run (instance, blockLength);
        clearEvents();
    }

    double level() const
    {
        return outputs.empty() ? 0.0 : rms (outputs.front().data(), blockLength);
    }

    ~Peer()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        if (world != nullptr)
            lilv_world_free (world);
    }

    LilvWorld* world = nullptr;
    LilvInstance* instance = nullptr;
    const LV2_Worker_Interface* worker = nullptr;
    bool active = false;
    UridMap urids;
    int32_t blockValue = 0;
    float rateValue = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Worker_Schedule scheduleData{this, &Peer::schedule};
    LV2_Feature scheduleFeature{LV2_WORKER__schedule, &scheduleData};
    LV2_URID sequenceType = 0, chunkType = 0, midiType = 0;
    std::vector<float> controls;
    std::vector<std::vector<float>> outputs;
    std::vector<uint64_t> eventsIn = std::vector<uint64_t> (8192, 0), eventsOut = std::vector<uint64_t> (8192, 0);
};

void heldVoicesBesidePeer (benchmark::State& state)
{
    std::string error;
    Ours ours;
    if (! ours.load (error))
    {
        state.SkipWithError (error.c_str());
        return;
    }
    Peer peer;
    const bool withPeer = peer.load (error);

    for (int i = 0; i < settleBlocks; ++i)
    {
        ours.render();
        if (withPeer)
            peer.render();
    }

    Stopwatch ourTimes, peerTimes;
    ourTimes.wall.reserve (1 << 16);
    ourTimes.cpu.reserve (1 << 16);
    peerTimes.wall.reserve (1 << 16);
    peerTimes.cpu.reserve (1 << 16);
    double ourLevel = 0.0, peerLevel = 0.0;
    for (auto _ : state)
    {
        ourTimes.time ([&] { ours.render(); });
        ourLevel = std::max (ourLevel, ours.level());
        if (withPeer)
        {
            peerTimes.time ([&] { peer.render(); });
            peerLevel = std::max (peerLevel, peer.level());
        }
    }

    const auto ourBlock = Stopwatch::median (ourTimes.wall), ourCpu = Stopwatch::median (ourTimes.cpu);
    state.counters["ours_ns_block"] = ourBlock;
    state.counters["ours_cpu_ns_block"] = ourCpu;
    state.counters["ours_ns_sample"] = ourBlock / blockLength;
    state.counters["ours_dB"] = decibels (ourLevel);
    if (! withPeer)
    {
        state.SetLabel ("peer skipped: " + error);
        return;
    }
    const auto peerBlock = Stopwatch::median (peerTimes.wall), peerCpu = Stopwatch::median (peerTimes.cpu);
    state.counters["zyn_ns_block"] = peerBlock;
    state.counters["zyn_cpu_ns_block"] = peerCpu;
    state.counters["zyn_ns_sample"] = peerBlock / blockLength;
    state.counters["zyn_dB"] = decibels (peerLevel);
    state.counters["ratio"] = ourBlock / peerBlock;
    state.counters["cpu_ratio"] = ourCpu / peerCpu;
    state.SetLabel ("ours over ZynAddSubFX, 12 held voices each, 48 kHz / 512");
}
} // namespace

// Each iteration renders one block of each.
BENCHMARK (heldVoicesBesidePeer)->MinTime (3.0)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // The plug-in reaches for its web service when it loads; here it finds nothing listening and stays offline.
    setenv ("QUINTARA_SERVICE_ADDRESS", "http://127.0.0.1:9", 1);
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include <X11/Xlib.h>

namespace
{
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void installXErrorHandler()
{
    XSetErrorHandler (ignoreXErrors);
}
