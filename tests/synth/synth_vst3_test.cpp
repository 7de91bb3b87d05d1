#include "SynthTestSupport.h"

#include "host/EffectHost.h"

#include <atomic>
#include <cstring>
#include <set>

using namespace synthtest;

namespace
{
/** Counts the plug-in's "display changed" calls: a restore ends with one. */
struct ChangeCounter : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++changes; }
    std::atomic<int> changes{0};
};

/** Keeps a running instance processing until it reports exactly that state. */
bool settlesTo (juce::AudioProcessor& p, const juce::MemoryBlock& state, int blockSize, std::function<bool()> ready = {})
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    return pumpUntil (
        [&]
        {
            b.clear();
            p.processBlock (b, m);
            return (! ready || ready()) && stateOf (p) == state;
        },
        30000);
}

/** Hands a state to a running instance and waits until its restore has ended (the plug-in says
    its display changed) and its state is what `expected` says. */
bool restoreAndSettle (juce::AudioPluginInstance& p, const juce::MemoryBlock& state, int blockSize,
                       const std::function<bool()>& expected)
{
    ChangeCounter counter;
    p.addListener (&counter);
    p.setStateInformation (state.getData(), (int) state.getSize());
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    const bool settled = pumpUntil (
        [&]
        {
            b.clear();
            p.processBlock (b, m);
            return counter.changes.load() > 0 && expected();
        },
        30000);
    p.removeListener (&counter);
    return settled;
}

} // namespace

TEST (SynthVst3, NameAndUniqueParameterIds)
{
    auto plugin = loadBuiltVst3 (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Quintara Synth");
    EXPECT_TRUE (plugin->acceptsMidi());

    // The synthesizer's 72, then the wrapper's own (bypass and the MIDI controllers it maps).
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), 72);
    EXPECT_EQ (parameters[0]->getName (100), "Volume");
    EXPECT_EQ (parameters[71]->getName (100), "Slide");
    std::set<juce::String> ids;
    for (auto* p : parameters)
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        EXPECT_TRUE (ids.insert (hosted->getParameterID()).second) << "duplicate VST3 id of " << p->getName (100);
    }
    EXPECT_EQ (parameters[69]->getName (100), "Mod Wheel");

    // Its one program, which the wrapper lists to a host (JUCE's own hosting reads no list of one), has a name: a
    // validator takes an unnamed one for a fault. No favourite slot takes it.
    auto synth = makeSynth();
    EXPECT_EQ (synth->getNumPrograms(), 1);
    EXPECT_EQ (synth->getProgramName (0), "Default");
    EXPECT_EQ (synth->getFavorite (0), "");
}

// A VST3 host has no MIDI controller events: it sends controllers, pitch bend and aftertouch as the parameters the
// plug-in maps them to. They follow the synthesizer's own, 16 channels of 130, with consecutive ids; a bend set on
// its parameter, and one the host maps from its MIDI, bend the note (by up to two semitones).
TEST (SynthVst3, MidiControllersReachItAsTheParametersAHostSendsThemThrough)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, channels = 16, perChannel = 130;
    auto plugin = loadBuiltVst3 (rate, blockSize);
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    ASSERT_GT (parameters.size(), channels * perChannel + 72);
    const int first = parameters.size() - channels * perChannel;
    EXPECT_FALSE (parameters[first - 1]->getName (100).startsWith ("MIDI CC"));
    const auto idOf = [&] (int index)
    { return dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[index])->getParameterID().getLargeIntValue(); };
    for (int k = 0; k < channels * perChannel; ++k)
    {
        const auto name = "MIDI CC " + juce::String (k / perChannel) + "|" + juce::String (k % perChannel);
        ASSERT_EQ (parameters[first + k]->getName (100), name);
        ASSERT_EQ (idOf (first + k), idOf (first) + k) << name;
    }
    EXPECT_EQ (idOf (first), 0x6d636d00);
    auto* bend = parameters[first + 129];
    EXPECT_EQ (bend->getValue(), 0.0f);
    EXPECT_EQ (bend->getText (0.5f, 100), "0.5000");
    EXPECT_NEAR (bend->getValueForText ("0.25"), 0.25f, 1.0e-6f);

    plugin->prepareToPlay (rate, blockSize);
    ASSERT_TRUE (playUntilDefaultPresetLoaded (*plugin, blockSize));
    bend->setValue (0.75f);
    EXPECT_NEAR (bend->getValue(), 0.75f, 1.0e-6f);
    const int secondBlocks = (int) (rate / blockSize);
    Render r{*plugin, blockSize};
    r.blocks (secondBlocks,
              [] (int k, juce::MidiBuffer& m)
              {
                  if (k == 0)
                      m.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
              });
    const size_t bendStart = r.left.size();
    r.blocks (secondBlocks,
              [] (int k, juce::MidiBuffer& m)
              {
                  if (k == 0)
                      m.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
              });
    EXPECT_TRUE (r.clean);
    const std::vector<float> halfway (r.left.begin() + (long) bendStart - secondBlocks * blockSize / 2,
                                      r.left.begin() + (long) bendStart);
    const std::vector<float> bent (r.left.begin() + (long) bendStart + secondBlocks * blockSize / 2, r.left.end());
    EXPECT_NEAR (dominantFrequency (halfway, rate, 14), noteHz (70), noteHz (70) * 0.005) << "set as a parameter";
    EXPECT_NEAR (dominantFrequency (bent, rate, 14), noteHz (71), noteHz (71) * 0.005) << "sent as MIDI";
    plugin->releaseResources();
}

TEST (SynthVst3, PlaysA4AtPitchWithinTheClipAndEndsAfterRelease)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    auto plugin = loadBuiltVst3 (rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, blockSize);
    // Its default preset loads on its message thread after its first blocks: on a loaded machine that
    // can come in the middle of the note and silence it.
    ASSERT_TRUE (playUntilDefaultPresetLoaded (*plugin, blockSize));

    const int secondBlocks = (int) (rate / blockSize);
    Render r{*plugin, blockSize};
    const size_t noteStart = r.left.size();
    r.blocks (2 * secondBlocks,
              [] (int k, juce::MidiBuffer& m)
              {
                  if (k == 0)
                      m.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
              });
    const size_t noteEnd = r.left.size();
    // Release is 500 ms: after a margin of another 500 ms, nothing may be left.
    r.blocks (2 * secondBlocks,
              [] (int k, juce::MidiBuffer& m)
              {
                  if (k == 0)
                      m.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
              });

    EXPECT_TRUE (r.clean);
    EXPECT_LE (r.peak, 1.25f);
    std::vector<float> held (r.left.begin() + (long) noteStart, r.left.begin() + (long) noteEnd);
    ASSERT_GT (*std::max_element (held.begin(), held.end()), 0.01f) << "the note sounds";
    EXPECT_NEAR (dominantFrequency (held, rate), 440.0, 440.0 * 0.005);
    EXPECT_LT (r.peakFrom (noteEnd + (size_t) rate), 1.0e-4f) << "silent within release time and margin";

    plugin->releaseResources();
}

// A value the synthesizer snaps (OSC1 Tone plays whole semitones of its 24) is told back to the host as it plays:
// a host that went on showing, saving and sending what it set would show 0.27 for a tone that plays 0.25. A value
// already on the grid is left as the host set it, and the host hears nothing back.
TEST (SynthVst3, AHostSetValueThePluginSnapsIsReportedBackSnapped)
{
    constexpr int blockSize = 512;
    auto plugin = loadBuiltVst3 (48000.0, blockSize);
    ASSERT_NE (plugin, nullptr);
    juce::AudioProcessorParameter* tone = nullptr;
    for (auto* p : plugin->getParameters())
        if (p->getName (100) == "OSC1 Tone")
            tone = p;
    ASSERT_NE (tone, nullptr);
    plugin->prepareToPlay (48000.0, blockSize);
    ASSERT_TRUE (playUntilDefaultPresetLoaded (*plugin, blockSize));

    struct HostSide : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++told; }
        void parameterGestureChanged (int, bool) override {}
        std::atomic<int> told{0};
    } host;
    tone->addListener (&host);
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    const auto playBlock = [&]
    {
        b.clear();
        plugin->processBlock (b, m);
    };

    struct Case
    {
        float set, plays;
        const char* text;
    };
    for (auto c : {Case{0.27f, 0.25f, "6"}, Case{0.52f, 0.5f, "12"}, Case{0.125f, 0.125f, "3"}})
    {
        SCOPED_TRACE (c.set);
        const int toldBefore = host.told;
        tone->setValue (c.set);
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                playBlock();
                return std::abs (tone->getValue() - c.plays) < 1.0e-6f;
            },
            20000))
            << tone->getValue();
        EXPECT_EQ (tone->getText (tone->getValue(), 100), c.text);
        // Blocks and message-thread turns enough for a report to arrive, had one been sent.
        for (int k = 0; k < 8; ++k)
        {
            playBlock();
            pump (20);
        }
        EXPECT_NEAR (tone->getValue(), c.plays, 1.0e-6f) << "the host sends the value it was told, and it stays";
        if (c.set == c.plays)
        {
            EXPECT_EQ (host.told.load(), toldBefore) << "a value on the grid is not sent back";
        }
    }
    tone->removeListener (&host);
    plugin->releaseResources();
}

TEST (SynthVst3, StateSurvivesRoundTripsByteForByte)
{
    // A state with changed parameters, another wave and the gain effect in slot 0.
    auto synth = makeSynth();
    synth->params[QuintaraSynthAP::filterFreqIndex]->setValueNotifyingHost (0.3f);
    synth->params[QuintaraSynthAP::oscVolumeIndex + 1]->setParamValue (-6.0f);
    synth->params[QuintaraSynthAP::unisonDepthIndex]->setParamValue (4.0f);
    synth->params[QuintaraSynthAP::sustainIndex]->setParamValue (80.0f);
    synth->setVoiceWave (1, 3);
    auto slot = synth->getEffectsHost()->getPluginRef (0);
    auto gain = nativeDescription ("Gain", 43);
    slot->loadPlugin (gain, true);
    ASSERT_TRUE (pumpUntil ([&] { return synth->getEffectsHost()->getPlugin (0) != nullptr; }, 10000));
    const auto saved = stateOf (*synth);

    // In this process: a fresh instance restores it and saves the same bytes.
    {
        auto copy = makeSynth();
        copy->prepareToPlay (48000.0, 512);
        copy->setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (processUntilRestored (*copy, 512));
        EXPECT_EQ (copy->getWaveType (1), 3);
        // The slot's effect is loaded on the message thread after the restore.
        EXPECT_TRUE (settlesTo (*copy, saved, 512)) << stateDifference (saved, stateOf (*copy));
    }

    // Through the plug-in, twice over: each fresh instance gives the bytes back unchanged.
    auto first = loadBuiltVst3 (48000.0, 512);
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (48000.0, 512);
    const auto injected = withComponentState (stateOf (*first), saved);
    ASSERT_GT (injected.getSize(), 0u);
    ASSERT_TRUE (restoreAndSettle (*first, injected, 512,
                                   [&] { return leadsWith (componentStateOf (stateOf (*first)), saved); }))
        << stateDifference (saved, componentStateOf (stateOf (*first)));
    const auto throughPlugin = stateOf (*first);

    auto second = loadBuiltVst3 (48000.0, 512);
    ASSERT_NE (second, nullptr);
    second->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (restoreAndSettle (*second, throughPlugin, 512, [&] { return stateOf (*second) == throughPlugin; }))
        << stateDifference (componentStateOf (throughPlugin), componentStateOf (stateOf (*second)));
}
