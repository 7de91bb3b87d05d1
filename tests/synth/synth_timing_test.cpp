// Notes land where the host put them (plus the latency the plug-in reports) and bends span the range
// "Bend Amount" gives.
#include "SynthTestSupport.h"
#include "host/EffectHost.h"

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;

/** Renders blocks of `blockSize` with one note-on at `offset` of block `noteBlock` and returns
    channel 0 from that block on. */
std::vector<float> noteAt (QuintaraSynthAP& synth, int blockSize, int noteBlock, int offset, bool& clean)
{
    std::vector<float> out;
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    const int blocks = noteBlock + 1 + (int) (0.05 * rate) / blockSize + 1;
    for (int k = 0; k < blocks; ++k)
    {
        b.clear();
        m.clear();
        if (k == noteBlock)
            m.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127), offset);
        synth.processBlock (b, m);
        for (int i = 0; i < blockSize; ++i)
        {
            const float x = b.getSample (0, i);
            if (! std::isfinite (x) || (x != 0.0f && std::fpclassify (x) == FP_SUBNORMAL))
                clean = false;
            if (k >= noteBlock)
                out.push_back (x);
        }
    }
    return out;
}

/** The first sample louder than a tenth of the note's peak. */
int onsetOf (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (auto v : x)
        peak = juce::jmax (peak, std::abs (v));
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > 0.1f * peak)
            return (int) i;
    return -1;
}

double heldPitch (QuintaraSynthAP& synth, int note, int channel, const juce::MidiMessage& wheel)
{
    constexpr int blockSize = 512;
    Render r{synth, blockSize};
    r.blocks (4);
    r.left.clear();
    r.blocks (100,
              [&] (int k, juce::MidiBuffer& m)
              {
                  if (k == 0)
                      m.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100), 0);
                  if (k == 10)
                      m.addEvent (wheel, 0);
              });
    EXPECT_TRUE (r.clean);
    return dominantFrequency (r.left, rate);
}
} // namespace

TEST (SynthTiming, ReportsTheOversamplersDelayAsLatency)
{
    auto synth = makeSynth();
    synth->prepareToPlay (rate, 512);
    EXPECT_GT (synth->getLatencySamples(), 10);
    EXPECT_LT (synth->getLatencySamples(), 100);
}

TEST (SynthTiming, NoteOnsLandAtTheirOffsetPlusTheLatency)
{
    for (int blockSize : {64, 128, 256, 512, 1024})
    {
        for (int offset : {0, 1, blockSize / 3, blockSize / 2, blockSize - 1})
        {
            SCOPED_TRACE ("block " + std::to_string (blockSize) + ", offset " + std::to_string (offset));
            auto synth = makeSynth();
            synth->prepareToPlay (rate, blockSize);
            // The wave tables are rendered on their own threads: a note played before they are in place
            // is silent, whatever its timing.
            ASSERT_TRUE (pumpUntil ([&] { return synth->areVoiceTablesCurrent(); }, 20000));
            // An attack as short as the envelope allows, so the onset is sharp.
            synth->params[QuintaraSynthAP::attackIndex]->setValueNotifyingHost (0.0f);
            const int latency = synth->getLatencySamples();
            bool clean = true;
            const int noteBlock = (int) (0.05 * rate) / blockSize + 1;
            const auto out = noteAt (*synth, blockSize, noteBlock, offset, clean);
            EXPECT_TRUE (clean);
            EXPECT_NEAR (onsetOf (out), offset + latency, 4);
        }
    }
}

TEST (SynthTiming, BendRangesAreWholeSemitonesRounded)
{
    // 2 is stored as 1.99999988: it must still give 2 (legacy) and 4 (MPE master).
    const auto up = juce::MidiMessage::pitchWheel (1, 16383);
    {
        auto synth = makeSynth();
        synth->prepareToPlay (rate, 512);
        synth->params[QuintaraSynthAP::bendAmountIndex]->setParamValue (2.0f);
        synth->setMPEEnabled (false);
        EXPECT_NEAR (heldPitch (*synth, 69, 1, up), noteHz (71), noteHz (71) * 0.003);
    }
    {
        auto synth = makeSynth();
        synth->prepareToPlay (rate, 512);
        synth->params[QuintaraSynthAP::bendAmountIndex]->setParamValue (2.0f);
        synth->setMPEEnabled (true);
        // A note on a member channel, the wheel on the lower zone's master channel 1.
        EXPECT_NEAR (heldPitch (*synth, 69, 2, up), noteHz (73), noteHz (73) * 0.003);
    }
}

TEST (SynthTiming, UnitTextsReachTheHostAsWritten)
{
    auto synth = makeSynth();
    const juce::String degrees (juce::CharPointer_UTF8 ("\xc2\xb0"));
    struct Unit
    {
        int index;
        juce::String text;
    };
    for (const auto& u : {Unit{42, degrees}, Unit{43, degrees}, Unit{44, degrees}, Unit{0, "dB"}, Unit{3, "ms"},
                          Unit{10, "Hz"}, Unit{5, "%"}, Unit{25, "cents"}})
        EXPECT_EQ (synth->getParameters()[u.index]->getLabel(), u.text) << u.index;
    // A pitch-quantised control shows semitones.
    EXPECT_EQ (synth->getParameters()[36]->getLabel(), "semis");

#ifdef QUINTARA_SYNTH_VST3_PATH
    auto plugin = loadBuiltVst3 (rate, 512);
    ASSERT_NE (plugin, nullptr);
    for (int index : {42, 43, 44})
        EXPECT_EQ (plugin->getParameters()[index]->getLabel(), degrees) << index;
#endif
}

namespace
{
juce::PluginDescription compressorEntry()
{
    juce::SharedResourcePointer<MySharedData> shared;
    for (const auto& d : shared->getEffectsList())
        if (d.category == "Native" && d.uniqueId == 40)
            return d;
    return {};
}
} // namespace

TEST (SynthTiming, ReportsItsLatencyFromItsConstructorOnAndAddsWhatItsChainDelays)
{
    auto synth = makeSynth();
    // Hosts read the latency when they load the plug-in, before they prepare it.
    const int oversampler = synth->getLatencySamples();
    EXPECT_GT (oversampler, 10);
    synth->prepareToPlay (rate, 256);
    EXPECT_EQ (synth->getLatencySamples(), oversampler);

    // A compressor looking 10 ms ahead in a chain slot: the chain runs at twice the rate, the host hears
    // of its 960 samples there as 480 of its own, and notes still land where the host expects them.
    auto slot = synth->getEffectsHost()->getPluginRef (0);
    auto entry = compressorEntry();
    slot->loadPlugin (entry, true);
    ASSERT_TRUE (pumpUntil ([&] { return slot->getPluginEffect()->getUID() == 40 && ! slot->isLoading(); }, 20000));
    auto* compressor = slot->getPluginEffect()->getInternalEffect();
    compressor->getParameterByName ("Lookahead")->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return synth->getLatencySamples() == oversampler + 480; }))
        << synth->getLatencySamples();

    ASSERT_TRUE (pumpUntil ([&] { return synth->areVoiceTablesCurrent(); }, 20000));
    synth->params[QuintaraSynthAP::attackIndex]->setValueNotifyingHost (0.0f);
    bool clean = true;
    const int offset = 100;
    const auto out = noteAt (*synth, 256, (int) (0.05 * rate) / 256 + 1, offset, clean);
    EXPECT_TRUE (clean);
    EXPECT_NEAR (onsetOf (out), offset + synth->getLatencySamples(), 4);

    // Taken out again, the chain delays nothing.
    slot->removePlugin();
    ASSERT_TRUE (pumpUntil ([&] { return synth->getLatencySamples() == oversampler; }));
}

// The host compensates by the latency the plug-in reports, which counts the chain's lookahead whether
// "FX Enable" is on or off: switched off, the chain still delays the sound by as much.
TEST (SynthTiming, NotesLandAtTheReportedLatencyWithTheChainSwitchedOffAndOnAgain)
{
    auto synth = makeSynth();
    synth->prepareToPlay (rate, 256);
    const int oversampler = synth->getLatencySamples();
    auto* chain = synth->getEffectsHost();
    auto slot = chain->getPluginRef (0);
    slot->loadPlugin (compressorEntry(), true);
    ASSERT_TRUE (pumpUntil ([&] { return slot->getPluginEffect()->getUID() == 40 && ! slot->isLoading(); }, 20000));
    slot->getPluginEffect()->getInternalEffect()->getParameterByName ("Lookahead")->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return synth->getLatencySamples() == oversampler + 480; }));
    ASSERT_TRUE (pumpUntil ([&] { return synth->areVoiceTablesCurrent(); }, 20000));
    synth->params[QuintaraSynthAP::attackIndex]->setValueNotifyingHost (0.0f);

    const int offset = 100;
    for (const float enable : {0.0f, 1.0f, 0.0f, 1.0f})
    {
        chain->fxEnable.setValueNotifyingHost (enable);
        // The note comes after the chain's 50 ms fade.
        bool clean = true;
        const auto out = noteAt (*synth, 256, (int) (0.05 * rate) / 256 + 1, offset, clean);
        EXPECT_TRUE (clean);
        EXPECT_EQ (synth->getLatencySamples(), oversampler + 480);
        EXPECT_NEAR (onsetOf (out), offset + synth->getLatencySamples(), 4) << "FX Enable " << enable;

        // The note dies away before the next.
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer m;
        m.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        for (int k = 0; k < (int) (2.0 * rate) / 256; ++k)
        {
            b.clear();
            synth->processBlock (b, m);
            m.clear();
        }
    }
}

#ifdef QUINTARA_SYNTH_VST3_PATH
TEST (SynthTiming, ANoteThroughTheBuiltPluginLandsWhereTheReportedLatencySays)
{
    auto plugin = loadBuiltVst3 (rate, 512);
    ASSERT_NE (plugin, nullptr);
    // JUCE's VST3 host asks the plug-in for its latency when it prepares it.
    plugin->prepareToPlay (rate, 512);
    const int reported = plugin->getLatencySamples();
    EXPECT_GT (reported, 10) << "the host must see at least the oversampler's delay";
    plugin->getParameters()[QuintaraSynthAP::attackIndex]->setValueNotifyingHost (0.0f);

    // The wave tables are made on their own threads: the note is played again until it sounds.
    const int offset = 200;
    int onset = -1;
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    while (onset < 0 && juce::Time::getMillisecondCounter() < end)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> b (2, 512);
        juce::MidiBuffer m;
        for (int k = 0; k < 6; ++k)
        {
            b.clear();
            m.clear();
            if (k == 2)
                m.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127), offset);
            if (k == 5)
                m.addEvent (juce::MidiMessage::allNotesOff (1), 511);
            plugin->processBlock (b, m);
            if (k >= 2)
                for (int i = 0; i < 512; ++i)
                    out.push_back (b.getSample (0, i));
        }
        float peak = 0.0f;
        for (auto v : out)
            peak = juce::jmax (peak, std::abs (v));
        if (peak > 1.0e-3f)
            onset = onsetOf (out);
        else
            pumpUntil ([] { return false; }, 200);
        // Let the released note die away before the next try.
        for (int k = 0; k < 40; ++k)
        {
            b.clear();
            m.clear();
            plugin->processBlock (b, m);
        }
    }
    ASSERT_GE (onset, 0) << "the note never sounded";
    EXPECT_NEAR (onset, offset + reported, 4);
}
#endif
