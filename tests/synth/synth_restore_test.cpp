// What a restored project gives back: every processor built so far, saved fresh and restored into a
// new instance, holds the same values at the same host positions and sounds the same; a host's
// restore is complete when setStateInformation returns.
#include "SynthTestSupport.h"

#include "host/EffectHost.h"
#include "host/InternalEffectFactory.h"

#include <atomic>
#include <thread>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** An audio thread of a host's: plays empty blocks through the processor, a few milliseconds apart, from its making
    until its end. */
class PlayingThread
{
public:
    PlayingThread (juce::AudioProcessor& p, int pauseMs)
        : thread ([this, &p, pauseMs]
                  {
                      juce::AudioBuffer<float> b (2, blockSize);
                      juce::MidiBuffer m;
                      while (playing.load())
                      {
                          b.clear();
                          p.processBlock (b, m);
                          std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));
                      }
                  })
    {
    }

    ~PlayingThread()
    {
        playing = false;
        thread.join();
    }

private:
    std::atomic<bool> playing{true};
    std::thread thread;
};

std::unique_ptr<InternalPlugin> makeProcessor (int type)
{
    if (type == QuintaraSynthAP::internalType)
        return std::unique_ptr<InternalPlugin> (makeSynth().release());
    return std::unique_ptr<InternalPlugin> (createInternalEffect (type));
}

/** A second of output for a fixed input: decaying noise for the effects, a held note for the
    synthesizer. */
juce::AudioBuffer<float> render (juce::AudioProcessor& p, bool withNote)
{
    juce::AudioBuffer<float> all (2, (int) rate);
    all.clear();
    juce::AudioBuffer<float> b (2, blockSize);
    juce::Random random (42);
    juce::MidiBuffer m;
    for (int start = 0; start + blockSize <= all.getNumSamples(); start += blockSize)
    {
        m.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                b.setSample (ch, i, withNote ? 0.0f : 0.25f * (random.nextFloat() * 2.0f - 1.0f));
        if (withNote && start == 4 * blockSize)
            m.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        p.processBlock (b, m);
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom (ch, start, b, ch, 0, blockSize);
    }
    return all;
}

/** Levels of consecutive 20 ms stretches in dB: the synthesizer's unison copies start at random
    phases, so its sound is compared by level. */
std::vector<double> levelsDb (const juce::AudioBuffer<float>& x)
{
    std::vector<double> out;
    const int step = (int) (rate / 50);
    for (int start = 0; start + step <= x.getNumSamples(); start += step)
        out.push_back (juce::Decibels::gainToDecibels ((double) x.getRMSLevel (0, start, step), -120.0));
    return out;
}
} // namespace

TEST (Restore, FreshInstancesSaveWhatARestoredInstanceHoldsAndPlays)
{
    struct Kind
    {
        int type;
        const char* name;
    };
    for (const auto& kind : {Kind{QuintaraSynthAP::internalType, "synthesizer"}, Kind{AutoFilterProcessor::internalType, "auto filter"},
                             Kind{FFTProcessor::internalType, "analyser"}, Kind{43, "gain"}})
    {
        SCOPED_TRACE (kind.name);
        auto fresh = makeProcessor (kind.type);
        ASSERT_NE (fresh, nullptr);
        fresh->loadsDefaultPreset = false;
        const auto saved = stateOf (*fresh);

        auto restored = makeProcessor (kind.type);
        restored->loadsDefaultPreset = false;
        restored->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FALSE (restored->isRestorePending());

        // One row per parameter: plain value and host position as the fresh instance has them.
        ASSERT_EQ (fresh->params.size(), restored->params.size());
        for (int i = 0; i < fresh->params.size(); ++i)
        {
            auto& a = *fresh->params[i];
            auto& b = *restored->params[i];
            EXPECT_EQ (a.getParamValue(), b.getParamValue()) << i << " " << a.getName (100);
            EXPECT_EQ (a.getValue(), b.getValue()) << i << " " << a.getName (100);
            // The host's position stands for the value the processor plays.
            EXPECT_NEAR (a.convertFrom0to1 (a.getValue()), a.getParamValue(),
                         1.0e-4f * juce::jmax (1.0f, std::abs (a.getParamValue())))
                << i << " " << a.getName (100);
        }
        EXPECT_EQ (saved, stateOf (*restored)) << stateDifference (saved, stateOf (*restored));

        // And the sound.
        fresh->prepareToPlay (rate, blockSize);
        restored->prepareToPlay (rate, blockSize);
        const bool synth = kind.type == QuintaraSynthAP::internalType;
        const auto a = render (*fresh, synth);
        const auto b = render (*restored, synth);
        if (synth)
        {
            const auto la = levelsDb (a), lb = levelsDb (b);
            for (size_t i = 0; i < la.size(); ++i)
                EXPECT_NEAR (la[i], lb[i], 0.5) << "20 ms stretch " << i;
        }
        else
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < a.getNumSamples(); ++i)
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
        }
    }
}

TEST (Restore, HostRestoreHoldsEveryParameterWhenItReturns)
{
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    synth->processBlock (b, m);

    juce::Random random (7);
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        const auto saved = stateOf (*synth);
        std::vector<float> positions;
        for (auto* p : synth->params)
            positions.push_back (p->getValue());

        for (auto* p : synth->params)
            p->setValueNotifyingHost (random.nextFloat());
        synth->processBlock (b, m);

        synth->setStateInformation (saved.getData(), (int) saved.getSize());
        for (int i = 0; i < synth->params.size(); ++i)
            ASSERT_NEAR (synth->params[i]->getValue(), positions[(size_t) i], 1.0e-6f)
                << i << " " << synth->params[i]->getName (100);
        ASSERT_EQ (saved, stateOf (*synth)) << stateDifference (saved, stateOf (*synth));
        synth->processBlock (b, m);
    }
}

TEST (Restore, HostRestoreFromAnotherThreadWhileTheAudioThreadPlays)
{
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    synth->params[QuintaraSynthAP::filterFreqIndex]->setValueNotifyingHost (0.3f);
    const auto saved = stateOf (*synth);

    const PlayingThread audio (*synth, 5);

    // From a background thread, then from the message thread.
    synth->params[QuintaraSynthAP::filterFreqIndex]->setValueNotifyingHost (0.9f);
    std::thread host ([&] { synth->setStateInformation (saved.getData(), (int) saved.getSize()); });
    host.join();
    EXPECT_NEAR (synth->params[QuintaraSynthAP::filterFreqIndex]->getValue(), 0.3f, 1.0e-6f);

    synth->params[QuintaraSynthAP::filterFreqIndex]->setValueNotifyingHost (0.9f);
    synth->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (synth->params[QuintaraSynthAP::filterFreqIndex]->getValue(), 0.3f, 1.0e-6f);
}

namespace
{
/** A host's wrapper as it hears of a processor's changes: told of new parameter info, it reads every parameter's name
    and units, which only the message thread may do while the message thread renames the chain slots' handles. */
struct HostDisplayEar : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        if (! details.parameterInfoChanged)
            return;
        for (auto* parameter : p->getParameters())
            names += parameter->getName (128).length() + parameter->getLabel().length();
        ++(juce::MessageManager::existsAndIsCurrentThread() ? onMessageThread : elsewhere);
    }
    std::atomic<int> onMessageThread{0}, elsewhere{0};
    std::atomic<juce::int64> names{0};
};
} // namespace

TEST (Restore, NewParameterInfoOfAHostsRestoreReachesTheHostOnTheMessageThread)
{
    // A host restores on its own thread while the plug-in's message thread runs: the news of the restore's parameter
    // info comes from the message thread once it gets there; a restore on the message thread gives it at once.
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    synth->params[QuintaraSynthAP::filterFreqIndex]->setValueNotifyingHost (0.3f);
    const auto saved = stateOf (*synth);
    HostDisplayEar ear;
    synth->addListener (&ear);

    std::thread host ([&] { synth->setStateInformation (saved.getData(), (int) saved.getSize()); });
    host.join();
    EXPECT_TRUE (pumpUntil ([&] { return ear.onMessageThread.load() > 0; }, 10000));
    EXPECT_EQ (ear.elsewhere.load(), 0);

    const int before = ear.onMessageThread.load();
    synth->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_GT (ear.onMessageThread.load(), before);
    EXPECT_EQ (ear.elsewhere.load(), 0);
    synth->removeListener (&ear);
}

namespace
{
/** A host's view of some parameters: the values announced to it, in order, as a VST3 host hears
    them (and later sends back to the plug-in as edits). */
struct HostEar : public juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int index, float value) override { heard.push_back ({index, value}); }
    void parameterGestureChanged (int, bool) override {}

    float lastHeard (int index, float otherwise) const
    {
        for (auto it = heard.rbegin(); it != heard.rend(); ++it)
            if (it->first == index)
                return it->second;
        return otherwise;
    }

    std::vector<std::pair<int, float>> heard;
};
} // namespace

TEST (Restore, ChainSlotHandlesTellTheHostTheRestoredEffectsValuesAndSurviveItsEcho)
{
    // Saved: the gain effect in slot 0, its level moved through the synthesizer's handle on it.
    auto synth = makeSynth();
    auto gain = nativeDescription ("Gain", 43);
    synth->getEffectsHost()->getPluginRef (0)->loadPlugin (gain, true);
    ASSERT_TRUE (pumpUntil ([&] { return synth->getEffectsHost()->getPlugin (0) != nullptr; }, 10000));
    auto* level = synth->params[QuintaraSynthAP::firstEffectParamIndex];
    level->setValueNotifyingHost (0.7f);
    ASSERT_NEAR (level->getValue(), 0.7f, 1.0e-6f);
    const auto saved = stateOf (*synth);

    // A fresh instance, whose slots are empty, restores it while a host listens to the handles.
    auto copy = makeSynth();
    copy->prepareToPlay (rate, blockSize);
    HostEar host;
    for (int j = 0; j < 4; ++j)
        copy->params[QuintaraSynthAP::firstEffectParamIndex + j]->addListener (&host);

    copy->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    auto processed = [&]
    {
        b.clear();
        copy->processBlock (b, m);
        return stateOf (*copy) == saved;
    };
    // The state reads as set from the start (a host may save at once); the effect and its handles follow once the
    // slot has loaded it.
    auto loaded = [&]
    {
        return processed() && copy->getEffectsHost()->getPlugin (0) != nullptr
               && std::abs (copy->params[QuintaraSynthAP::firstEffectParamIndex]->getValue() - 0.7f) < 1.0e-6f;
    };
    ASSERT_TRUE (pumpUntil (loaded, 20000)) << stateDifference (saved, stateOf (*copy));

    // What the host last heard of each handle is what the handle now reads: the effect's value.
    const int first = QuintaraSynthAP::firstEffectParamIndex;
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            for (int j = 0; j < 4; ++j)
                if (host.lastHeard (first + j, copy->params[first + j]->getValue()) != copy->params[first + j]->getValue())
                    return false;
            return true;
        },
        10000))
        << "the host last heard " << host.lastHeard (first, -1.0f) << " for a level of " << copy->params[first]->getValue();

    // A VST3 host sends what it heard back as edits: nothing it heard may move the restored effect.
    for (int j = 0; j < 4; ++j)
        copy->params[first + j]->removeListener (&host);
    for (const auto& [index, value] : host.heard)
        copy->params[index]->setValue (value);
    for (int k = 0; k < 4; ++k)
        processed();
    EXPECT_EQ (saved, stateOf (*copy)) << stateDifference (saved, stateOf (*copy));
    EXPECT_NEAR (copy->params[first]->getValue(), 0.7f, 1.0e-6f);
}

TEST (Restore, AStateReadRightAfterARestoreHoldsEveryRackEffect)
{
    // A host that saves right after it set a state (save-as after opening, a duplicated track, an undo snapshot) reads
    // the slots while their effects still load on the message thread: it must get the four effects that were set,
    // byte for byte, on the message thread and on a host's own thread while the audio thread plays alike, and a project
    // saved then keeps them.
    juce::SharedResourcePointer<MySharedData> shared;
    auto source = makeSynth();
    source->prepareToPlay (rate, blockSize);
    auto& chain = *source->getEffectsHost();
    const int types[] = {43, 4, 15, 10};
    for (int slot = 0; slot < 4; ++slot)
    {
        auto d = quintara::test::pickerEntry (*shared, types[slot]);
        ASSERT_TRUE (d.name.isNotEmpty()) << types[slot];
        chain.getPluginRef (slot)->loadPlugin (d, true);
        ASSERT_TRUE (pumpUntil ([&] { return chain.getEffect (slot)->getUID() == types[slot] && ! chain.isLoading(); }, 20000));
        chain.getEffect (slot)->getInternalEffect()->params[0]->setValueNotifyingHost (0.25f + 0.1f * (float) slot);
    }
    pump (200);
    const auto saved = stateOf (*source);
    ASSERT_EQ (saved, stateOf (*source));

    auto rackOf = [] (QuintaraSynthAP& synth)
    {
        juce::StringArray names;
        for (int slot = 0; slot < 4; ++slot)
            names.add (synth.getEffectsHost()->getSlotPluginName (slot));
        return names.joinIntoString (", ");
    };
    for (const bool onHostThread : {false, true})
    {
        SCOPED_TRACE (onHostThread ? "a host's thread" : "the message thread");
        auto copy = makeSynth();
        copy->prepareToPlay (rate, blockSize);
        juce::MemoryBlock atOnce;
        if (onHostThread)
        {
            // The message thread runs its loop meanwhile, as in a host: the slots load whenever it gets to them. The
            // audio thread plays on throughout, so the restore waits for its fade and the slots fade their effects.
            std::atomic<bool> done{false};
            const PlayingThread audio (*copy, 2);
            std::thread host (
                [&]
                {
                    copy->setStateInformation (saved.getData(), (int) saved.getSize());
                    atOnce = stateOf (*copy);
                    done = true;
                });
            pumpUntil ([&] { return done.load(); }, 60000);
            host.join();
        }
        else
        {
            copy->setStateInformation (saved.getData(), (int) saved.getSize());
            atOnce = stateOf (*copy);
        }
        EXPECT_EQ (saved, atOnce) << stateDifference (saved, atOnce);

        // Saved at once and restored, the project has every effect once its slots have loaded.
        auto next = makeSynth();
        next->prepareToPlay (rate, blockSize);
        next->setStateInformation (atOnce.getData(), (int) atOnce.getSize());
        EXPECT_TRUE (pumpUntil ([&] { return rackOf (*next) == rackOf (*source) && stateOf (*next) == saved; }, 20000))
            << rackOf (*next) << " instead of " << rackOf (*source) << "\n" << stateDifference (saved, stateOf (*next));
        EXPECT_TRUE (pumpUntil ([&] { return rackOf (*copy) == rackOf (*source) && stateOf (*copy) == saved; }, 20000))
            << rackOf (*copy) << "\n" << stateDifference (saved, stateOf (*copy));
    }
}
