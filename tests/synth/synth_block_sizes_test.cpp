// The built plug-in as hosts drive it. Hosts split their cycles (at automation points, loop ends, the
// transport's moves) and give blocks of any size up to the one they announced, in any order: every
// block runs through the chain's slots and its dry line, so that a rack effect sounds the same and a
// note starts where the host placed it (plus the latency the plug-in reports) whatever the sizes.
// Some hosts also set processing up again (a new buffer size) from another thread while their process
// thread goes on: nothing tears, and a block that meets a setup in progress is answered with silence.
#include "SynthTestSupport.h"
#include "synth/BuiltVst3Calls.h"

#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "shared/HostPlayHeadStub.h"

#include <atomic>
#include <random>
#include <sstream>

using namespace synthtest;

#ifdef QUINTARA_SYNTH_VST3_PATH
namespace
{
using quintara::test::pickerEntries;

constexpr double rate = 48000.0;
constexpr int maxBlock = 512;
constexpr int noteAt = 4900;       // the note-on's place in a render, in samples
constexpr int noteOffAt = 16000;
constexpr int renderLength = 24000;

/** The block sizes a host gives for a render of `total` samples. */
using BlockPattern = std::vector<int> (*) (int total);

std::vector<int> fixedBlocks (int total)
{
    return std::vector<int> ((size_t) ((total + maxBlock - 1) / maxBlock), maxBlock);
}

std::vector<int> randomBlocks (int total)
{
    std::mt19937 random (75);
    std::uniform_int_distribution<int> size (1, maxBlock);
    std::vector<int> sizes;
    for (int done = 0; done < total; done += sizes.back())
        sizes.push_back (size (random));
    return sizes;
}

/** Cycles of the announced size, split as hosts split them: one short piece and the rest, a
    one-sample piece at either end, three pieces. */
std::vector<int> splitCycles (int total)
{
    static const std::vector<std::vector<int>> cycles{{512}, {100, 412}, {1, 511}, {256, 256}, {511, 1}, {37, 200, 275}, {1, 1, 510}};
    std::vector<int> sizes;
    for (int done = 0, c = 0; done < total; ++c)
        for (int n : cycles[(size_t) c % cycles.size()])
        {
            sizes.push_back (n);
            done += n;
        }
    return sizes;
}

/** The latency as a host asks it after activating the plug-in (JUCE's host keeps a copy that the plug-in's
    message thread brings up to date later). */
int reportedLatency (juce::AudioPluginInstance& plugin)
{
    auto* processor = processorOf (plugin);
    return processor != nullptr ? (int) processor->getLatencySamples() : -1;
}

struct Take
{
    std::vector<float> left, right;
    bool clean = true;
    int latency = 0; ///< what the host read after the reset, before the first block
};

/** A held note rendered in blocks of the given sizes from the song's start, then played out, the transport
    stopped, until quiet (not kept). Each render starts as a host starts an export: the plug-in reset and the
    song played from its start, so that the effects that keep what they played (a stutter's grain, an LFO's
    sweep) start each render alike. */
Take render (juce::AudioPluginInstance& plugin, HostPlayHeadStub& transport, const std::vector<int>& sizes)
{
    plugin.reset();
    Take take;
    take.latency = reportedLatency (plugin);
    const int channels = juce::jmax (2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> storage (channels, maxBlock);
    juce::MidiBuffer midi;
    int position = 0;
    for (int n : sizes)
    {
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, n);
        block.clear();
        midi.clear();
        if (noteAt >= position && noteAt < position + n)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127), noteAt - position);
        if (noteOffAt >= position && noteOffAt < position + n)
            midi.addEvent (juce::MidiMessage::noteOff (1, 57), noteOffAt - position);
        transport.position = HostPlayHeadStub::at ((double) position / rate * 2.0);
        transport.position->setTimeInSamples (position);
        plugin.processBlock (block, midi);
        for (int i = 0; i < n; ++i)
        {
            const float l = block.getSample (0, i), r = block.getSample (1, i);
            if (! std::isfinite (l) || ! std::isfinite (r))
                take.clean = false;
            take.left.push_back (l);
            take.right.push_back (r);
        }
        position += n;
    }
    take.left.resize ((size_t) renderLength);
    take.right.resize ((size_t) renderLength);

    // Played out: the tail (a reverb's, a delay's) must not reach into the next render.
    transport.position->setIsPlaying (false);
    juce::AudioBuffer<float> block (channels, maxBlock);
    for (int k = 0, quiet = 0; k < (int) (8.0 * rate) / maxBlock && quiet < 40; ++k)
    {
        block.clear();
        midi.clear();
        if (k == 0)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        plugin.processBlock (block, midi);
        quiet = block.getMagnitude (0, maxBlock) < 1.0e-5f ? quiet + 1 : 0;
    }
    return take;
}

struct Measure
{
    double levelDb = -300.0;    ///< the render's mean power over both channels
    double sideToMidDb = -300.0; ///< how far left and right differ: the stereo image
    int onset = -1;             ///< the first sample above a tenth of the peak
    int latency = 0;            ///< the latency reported as the render began
};

Measure measure (const Take& t)
{
    Measure m;
    m.latency = t.latency;
    double power = 0.0, side = 0.0, mid = 0.0;
    float peak = 0.0f;
    for (size_t i = 0; i < t.left.size(); ++i)
    {
        const double l = t.left[i], r = t.right[i];
        power += l * l + r * r;
        side += (l - r) * (l - r);
        mid += (l + r) * (l + r);
        peak = juce::jmax (peak, std::abs (t.left[i]), std::abs (t.right[i]));
    }
    auto db = [] (double x) { return x > 1.0e-30 ? 10.0 * std::log10 (x) : -300.0; };
    m.levelDb = db (power / (2.0 * (double) juce::jmax<size_t> (1, t.left.size())));
    m.sideToMidDb = db (side) - db (mid);
    for (size_t i = 0; i < t.left.size() && peak > 0.0f; ++i)
        if (juce::jmax (std::abs (t.left[i]), std::abs (t.right[i])) > 0.1f * peak)
        {
            m.onset = (int) i;
            break;
        }
    return m;
}

bool sameSound (const Measure& a, const Measure& b, std::string& why)
{
    std::ostringstream s;
    bool same = true;
    if (std::abs (a.levelDb - b.levelDb) > 1.0)
        same = false, s << "level " << a.levelDb << " dB against " << b.levelDb << " dB; ";
    // Below -50 dB left and right are one signal to any ear (the synthesizer alone is mono at its defaults): a
    // side that faint comes and goes by a few dB from one render to the next (a crusher's noise, the phases a
    // chord's notes start at), and a block left out changes the image far more.
    if (juce::jmax (a.sideToMidDb, b.sideToMidDb) > -50.0 && std::abs (a.sideToMidDb - b.sideToMidDb) > 2.0)
        same = false, s << "side against mid " << a.sideToMidDb << " dB against " << b.sideToMidDb << " dB; ";
    // A few samples of leeway: the crusher's held steps fall where its hold happens to be.
    if (std::abs (a.onset - b.onset) > 8)
        same = false, s << "onset " << a.onset << " against " << b.onset << "; ";
    why = s.str();
    return same;
}

/** The synthesizer's own state with an entry of the effect picker in the chain's first slot. */
juce::MemoryBlock stateWithEffect (QuintaraSynthAP& synth, juce::PluginDescription entry)
{
    auto slot = synth.getEffectsHost()->getPluginRef (0);
    slot->loadPlugin (entry, true);
    EXPECT_TRUE (pumpUntil ([&] { return slot->getPluginEffect()->getUID() == entry.uniqueId && ! slot->isLoading(); }, 20000))
        << entry.name;
    auto* effect = slot->getPluginEffect()->getInternalEffect();
    // At its defaults the gain changes nothing: turned down, so that a block that skips it is heard.
    if (entry.name == "Gain")
        if (auto* gain = effect->getParameterByName ("Gain"))
            gain->setValueNotifyingHost (0.6f);
    // The flanger's sweep runs free in hertz, on from one render to the next, so that two renders of the same
    // notes comb differently: in measures it starts where the song does.
    if (entry.name == "Flanger")
        if (auto* freq = effect->getParameterByName ("Freq"))
            freq->setBeatQuant (BeatQuantizations::common);
    return stateOf (synth);
}
} // namespace

// Every entry of the effect picker in a slot of the built plug-in, in blocks of random sizes and in a
// host's split cycles, against blocks of the announced size: the same level and stereo image, and the
// note where the host put it plus the reported latency. A chain that skipped blocks longer than the
// last one left the effect out of most blocks (and the note early by the effect's latency).
TEST (BuiltPluginBlockSizes, EveryPickerEntrySoundsTheSameInBlocksOfAnySize)
{
    juce::SharedResourcePointer<MySharedData> shared;
    const auto entries = pickerEntries (*shared);
    ASSERT_GE (entries.size(), 21);

    auto synth = makeSynth();
    synth->prepareToPlay (rate, maxBlock);
    HostPlayHeadStub transport;
    auto plugin = loadBuiltVst3 (rate, maxBlock);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, maxBlock);
    plugin->setPlayHead (&transport);
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);

    struct Varied
    {
        const char* name;
        BlockPattern sizes;
    };
    const Varied patterns[] = {{"random sizes", randomBlocks}, {"split cycles", splitCycles}};

    for (const auto& entry : entries)
    {
        SCOPED_TRACE (entry.name.toStdString());
        const auto state = withComponentState (hostState, stateWithEffect (*synth, entry));
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        plugin->getParameters()[QuintaraSynthAP::attackIndex]->setValueNotifyingHost (0.0f);

        // The effect loads on the plug-in's own threads (and the first note waits for the wave tables): the
        // fixed-block render is taken before and after the varied ones until the two agree. The note is timed
        // against the latency the host read as the render began.
        Measure before, after;
        std::vector<std::pair<const char*, Measure>> varied;
        std::string why;
        bool settled = false;
        for (int attempt = 0; attempt < 10 && ! settled; ++attempt)
        {
            pump (attempt == 0 ? 50 : 500);
            const auto first = render (*plugin, transport, fixedBlocks (renderLength));
            EXPECT_TRUE (first.clean);
            before = measure (first);
            varied.clear();
            for (const auto& p : patterns)
            {
                const auto take = render (*plugin, transport, p.sizes (renderLength));
                EXPECT_TRUE (take.clean) << p.name;
                varied.emplace_back (p.name, measure (take));
            }
            after = measure (render (*plugin, transport, fixedBlocks (renderLength)));
            // On a busy machine an offline render outruns the thread that makes the first note's wave tables:
            // every render then starts the note as late, and agrees with the others. Taken again until the
            // note starts where it should (a latency reported wrongly never does, and fails below).
            const bool onTime = entry.name == "Vibrato" || std::abs (after.onset - (noteAt + after.latency)) <= 8;
            settled = after.levelDb > -80.0 && sameSound (before, after, why) && (onTime || attempt == 9);
        }
        ASSERT_TRUE (settled) << "two fixed-block renders never agreed: " << why;

        for (const auto& [name, m] : varied)
            EXPECT_TRUE (sameSound (after, m, why)) << name << ": " << why;
        // The vibrato's whole sound is its line's output, which lags by the centre of its sweep.
        pump (20);
        if (entry.name != "Vibrato")
        {
            EXPECT_NEAR (after.onset, noteAt + after.latency, 8) << "reported latency " << after.latency;
        }
    }
}
namespace
{
/** A host's process thread: blocks of random sizes up to what the last setup allows, straight into the
    plug-in's process, notes struck again and again so that it always has something to play. */
class ProcessThread : public juce::Thread
{
public:
    ProcessThread (Steinberg::Vst::IAudioProcessor& p, int inputs, int outputs)
        : juce::Thread ("host process"), processor (p), inputChannels (inputs), outputChannels (outputs)
    {
        storage.setSize (juce::jmin (16, inputChannels + outputChannels), 4096);
    }

    std::atomic<int> allowed{maxBlock};
    std::atomic<int> blocks{0};
    /** Odd while the other thread sets processing up. */
    std::atomic<int> setupPhase{0};
    std::atomic<int> blocksInsideSetups{0}, silentInsideSetups{0}, badSamples{0};
    std::atomic<float> peak{0.0f};

    void run() override
    {
        std::mt19937 random (76);
        Steinberg::Vst::AudioBusBuffers in{}, out{};
        EventList events;
        events.events.reserve (8);
        for (int k = 0; ! threadShouldExit(); ++k)
        {
            const int n = std::uniform_int_distribution<int> (1, juce::jmax (1, allowed.load())) (random);
            for (int ch = 0; ch < storage.getNumChannels(); ++ch)
                storage.clear (ch, 0, n);
            for (int ch = 0; ch < storage.getNumChannels(); ++ch)
                channels[(size_t) ch] = storage.getWritePointer (ch);
            in.numChannels = inputChannels;
            in.channelBuffers32 = channels.data();
            out.numChannels = outputChannels;
            out.channelBuffers32 = channels.data() + inputChannels;
            events.events.clear();
            if (k % 8 == 0)
            {
                events.note (false, (Steinberg::int16) (48 + (k / 8 + 11) % 12));
                events.note (true, (Steinberg::int16) (48 + (k / 8) % 12));
            }
            auto data = blockData (n, inputChannels, in, out, &events);

            const int phase = setupPhase.load();
            processor.process (data);
            const bool inside = (phase & 1) != 0 && setupPhase.load() == phase;

            float blockPeak = 0.0f;
            for (int ch = 0; ch < outputChannels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float x = out.channelBuffers32[ch][i];
                    if (! std::isfinite (x))
                        ++badSamples;
                    else
                        blockPeak = juce::jmax (blockPeak, std::abs (x));
                }
            peak = juce::jmax (peak.load(), blockPeak);
            if (inside)
            {
                ++blocksInsideSetups;
                if (blockPeak == 0.0f)
                    ++silentInsideSetups;
            }
            ++blocks;
            // A host's cycle leaves the other threads some time.
            juce::Thread::sleep (k % 4 == 0 ? 1 : 0);
        }
    }

private:
    Steinberg::Vst::IAudioProcessor& processor;
    const int inputChannels, outputChannels;
    juce::AudioBuffer<float> storage;
    std::array<float*, 16> channels{};
};
} // namespace

// As Ardour changes its buffer size while the song plays: processing switched off, the plug-in
// deactivated, set up for the new size and activated again on one thread, over and over, while another
// thread goes on calling process with blocks of any size (and a session restore swaps the rack's effect
// now and then). The wrapper once made its buffers again under a block that used them (a double free,
// a block read from freed channels); nothing may tear, and a block met by a setup is answered with
// silence. Run under the sanitizer build, where a use of freed memory stops it.
TEST (BuiltPluginBlockSizes, SetUpAgainWhileAnotherThreadProcessesNeverTears)
{
    juce::SharedResourcePointer<MySharedData> shared;
    const auto entries = pickerEntries (*shared);
    auto entryOf = [&] (int type)
    {
        for (const auto& d : entries)
            if (d.uniqueId == type)
                return d;
        return juce::PluginDescription();
    };

    auto plugin = loadBuiltVst3 (rate, maxBlock);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, maxBlock);
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    // Sessions with the Stereoizer (a long latency, its own transforms) and the RingMod in the first slot.
    std::vector<juce::MemoryBlock> sessions;
    {
        auto synth = makeSynth();
        synth->prepareToPlay (rate, maxBlock);
        for (int type : {54, 35})
            sessions.push_back (withComponentState (hostState, stateWithEffect (*synth, entryOf (type))));
    }

    auto* component = componentOf (*plugin);
    auto* processor = processorOf (*plugin);
    ASSERT_NE (processor, nullptr);
    const int inputs = plugin->getTotalNumInputChannels(), outputs = plugin->getTotalNumOutputChannels();
    ASSERT_EQ (plugin->getBusCount (false), 1);
    ASSERT_LE (plugin->getBusCount (true), 1);

    ProcessThread host (*processor, inputs, outputs);
    host.startThread (juce::Thread::Priority::high);

    // Waits until the process thread has begun two more blocks (it then reads the new allowance).
    auto twoMoreBlocks = [&]
    {
        const int from = host.blocks.load();
        return pumpUntil ([&] { return host.blocks.load() >= from + 2; }, 5000);
    };

    const int sizes[] = {64, 2048, 128, 1024, 256, 4096, 32, 512};
    int current = maxBlock;
    constexpr int setups = 40;
    for (int k = 0; k < setups; ++k)
    {
        const int size = sizes[k % (int) std::size (sizes)];
        // A host never gives more than the smaller of the old and the new size while it changes.
        host.allowed = juce::jmin (current, size);
        ASSERT_TRUE (twoMoreBlocks()) << "the process thread stopped";

        ++host.setupPhase;
        Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, size, rate};
        processor->setProcessing (false);
        component->setActive (false);
        EXPECT_EQ (processor->setupProcessing (setup), Steinberg::kResultTrue);
        component->setActive (true);
        processor->setProcessing (true);
        ++host.setupPhase;

        current = size;
        host.allowed = size;
        if (k % 8 == 3)
        {
            const auto& session = sessions[(size_t) (k / 8) % sessions.size()];
            plugin->setStateInformation (session.getData(), (int) session.getSize());
        }
        pump (5);
    }
    ASSERT_TRUE (twoMoreBlocks());
    host.stopThread (10000);

    EXPECT_EQ (host.badSamples.load(), 0);
    EXPECT_GT (host.peak.load(), 0.0f) << "the notes were never heard";
    EXPECT_GT (host.blocksInsideSetups.load(), 0);
    // A block that begins between two of the host's calls runs as usual; one that meets a call is answered
    // at once with silence (without the lock the wrapper's blocks waited for the plug-in's prepare, or ran
    // into buffers being made again, and the few that fell inside a setup were not silent).
    EXPECT_GT (2 * host.silentInsideSetups.load(), host.blocksInsideSetups.load())
        << "of " << host.blocksInsideSetups.load() << " blocks met by a setup, " << host.silentInsideSetups.load()
        << " were answered with silence";
}
#endif
