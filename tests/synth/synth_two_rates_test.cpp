// Two instances of the synthesizer in one process, as a host runs two projects or renders one offline at another
// rate: one at 44.1 kHz, one at 96 kHz. Whatever either does (a state restored, a preset loaded), each plays A4 at
// 440 Hz: nothing of one counts time by the other's rate.
#include "SynthTestSupport.h"

using namespace synthtest;

namespace
{
constexpr int blockSize = 512;

double pitchOfA4 (QuintaraSynthAP& synth, double rate)
{
    Render r{synth, blockSize};
    r.blocks (4);
    r.left.clear();
    r.blocks (80,
              [] (int k, juce::MidiBuffer& m)
              {
                  if (k == 0)
                      m.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
              });
    EXPECT_TRUE (r.clean);
    return dominantFrequency (r.left, rate);
}
} // namespace

TEST (TwoInstancesAtTwoRates, EachPlaysA4At440AfterARestoreAndAPresetLoad)
{
    struct Instance
    {
        double rate;
        std::unique_ptr<QuintaraSynthAP> synth;
    };
    // Prepared in this order, so the process's last prepared rate is the faster one's.
    Instance instances[] = {{44100.0, makeSynth()}, {96000.0, makeSynth()}};
    for (auto& i : instances)
        i.synth->prepareToPlay (i.rate, blockSize);

    struct Case
    {
        const char* what;
        std::function<void (QuintaraSynthAP&, int)> apply;
    };
    const Case cases[] = {
        {"restored from its own state",
         [] (QuintaraSynthAP& s, int)
         {
             const auto state = stateOf (s);
             s.setStateInformation (state.getData(), (int) state.getSize());
         }},
        {"loading a preset",
         [] (QuintaraSynthAP& s, int which)
         {
             const juce::String name ("Two Rates " + juce::String (which));
             s.getCurrentMetadata().setProperty ("name", name, nullptr);
             s.getCurrentMetadata().setProperty ("owned", true, nullptr);
             ASSERT_TRUE (s.saveCurrentPreset());
             s.loadPreset (name, true);
         }},
    };
    for (const auto& c : cases)
        for (int changed = 0; changed < 2; ++changed)
        {
            SCOPED_TRACE (juce::String (c.what) + ", the instance at " + juce::String (instances[changed].rate));
            c.apply (*instances[changed].synth, changed);
            ASSERT_TRUE (processUntilRestored (*instances[changed].synth, blockSize));
            for (auto& i : instances)
            {
                waitForTables (*i.synth);
                EXPECT_NEAR (pitchOfA4 (*i.synth, i.rate), 440.0, 440.0 * 0.005) << "the instance at " << i.rate;
            }
        }
}
