// What a musician does while a chord plays, as the Standalone app plays it (JUCE's player on a paced thread of its
// own): effects that delay their sound put into the chain and taken out. None of it breaks what the audio thread
// plays: no click, no gap.
#include "HostTestSupport.h"
#include "PlayingChord.h"

#include "host/EffectHost.h"
#include "host/PluginEffects.h"

using namespace hosttest;

TEST (EditingWhilePlaying, TheDrySideCarriesOnWhenTheChainsLatencyOutgrowsItsLine)
{
    // The host at 48 kHz in blocks of 1024, so the chain runs at 96 kHz in blocks of 2048, where a Stereoizer delays
    // by 2048 samples: two fit the chain's dry line, a third (6144 samples) outgrows it. At each "FX Mix" the chain's
    // latency grows past the line, shrinks, and grows again with the effects that bring it, each change with the chord
    // held: no step above the sound's own, no gap.
    PlayingChord play;
    ASSERT_TRUE (play.ready);
    auto& chain = *play.synth->getEffectsHost();
    const auto stereoizer = quintara::test::pickerEntry (*play.shared, 54);
    const auto gain = quintara::test::pickerEntry (*play.shared, 43);
    ASSERT_TRUE (stereoizer.name.isNotEmpty() && gain.name.isNotEmpty());

    struct Change
    {
        const char* what;
        std::vector<int> slots;
        const juce::PluginDescription* effect; // null: the slots are emptied
        int latencyAfter;
    };
    const std::vector<Change> changes{
        {"a first Stereoizer", {0}, &stereoizer, 2048},
        {"a second", {1}, &stereoizer, 4096},
        {"a third, past the line's room", {2}, &stereoizer, 6144},
        {"the third replaced by a Gain", {2}, &gain, 4096},
        {"the Gain replaced by a Stereoizer", {2}, &stereoizer, 6144},
        {"the first taken out", {0}, nullptr, 4096},
        {"a Stereoizer in a fourth slot", {3}, &stereoizer, 6144},
        {"two taken out at once", {2, 3}, nullptr, 2048},
        {"two put in at once", {0, 3}, &stereoizer, 6144},
    };
    juce::StringArray faults;
    for (const float mix : {0.0f, 0.5f, 1.0f})
    {
        chain.fxMix.setValueNotifyingHost (mix);
        auto before = play.steady (300);
        for (const auto& c : changes)
        {
            const auto during = play.during (
                [&]
                {
                    for (const int s : c.slots)
                    {
                        auto ref = chain.getPluginRef (s);
                        if (c.effect == nullptr)
                            ref->removePlugin();
                        else
                        {
                            auto d = *c.effect;
                            ref->loadPlugin (d, true);
                        }
                    }
                },
                [&] { return chain.getLatencySamples() == c.latencyAfter && ! chain.isLoading(); }, 500);
            const auto after = play.steady (300);
            if (const auto fault = faultOf (during.sound, before, after, false); fault.isNotEmpty())
                faults.add ("FX Mix " + juce::String (juce::roundToInt (100.0f * mix)) + " %, " + c.what + ":" + fault);
            before = after;
        }
        for (int s = 0; s < 4; ++s)
            chain.getPluginRef (s)->removePlugin();
        ASSERT_TRUE (pumpUntil ([&] { return chain.getLatencySamples() == 0 && ! chain.isLoading(); }, 20000));
    }
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}
