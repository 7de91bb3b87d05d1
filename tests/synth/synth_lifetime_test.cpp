// Instances come and go while a host works them: made, played, automated from the message and the
// audio thread, restored, and destroyed with change messages, value updates and restores still
// pending. Nothing may call into an object that has gone.
#include "SynthTestSupport.h"
#include "host/EffectHost.h"
#include "host/InternalEffectFactory.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
const int effectTypes[] = {2, 12, 43};

/** The handles of a processor that a host can reach, and their shared values' own listeners. */
std::vector<MidiParam*> handlesOf (juce::AudioProcessor& p)
{
    std::vector<MidiParam*> handles;
    for (auto* parameter : p.getParameters())
        if (auto* handle = dynamic_cast<MidiParam*> (parameter))
            handles.push_back (handle);
    return handles;
}

/** Leaves every kind of notification waiting: host values, gestures and enabled states (the shared
    values' juce::Value updates), value-object messages and learned-MIDI style deferred ones. */
void leaveChangesPending (InternalPlugin& p, juce::Random& r)
{
    auto handles = handlesOf (p);
    for (auto* extra : {&p.mixParam, &p.enabledParam, &p.liveParam})
        handles.push_back (extra);

    for (int i = 0; i < 12 && !handles.empty(); ++i)
    {
        auto* h = handles[(size_t) r.nextInt ((int) handles.size())];
        switch (r.nextInt (5))
        {
            case 0:
                h->setValueNotifyingHost (r.nextFloat());
                break;
            case 1:
                h->startGesture();
                h->updateValue (r.nextFloat(), true, 0.0);
                break;
            case 2:
                h->endGesture();
                break;
            case 3:
                h->setEnabled (!h->isEnabled());
                break;
            default:
                h->getParam()->sendMessage (false);
                break;
        }
    }
}

struct Instances
{
    std::unique_ptr<QuintaraSynthAP> synth;
    std::vector<std::unique_ptr<InternalPlugin>> effects;

    std::vector<InternalPlugin*> all()
    {
        std::vector<InternalPlugin*> list{synth.get()};
        for (auto& e : effects)
            list.push_back (e.get());
        return list;
    }
};

Instances makeInstances (juce::Random& r, bool withChainEffects)
{
    Instances made;
    // As the plug-in entry makes it.
    made.synth.reset (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    for (auto type : effectTypes)
        made.effects.emplace_back (createInternalEffect (type));

    for (int i = 0; i < 3; ++i)
        made.synth->addMod ((AutoMod::MOD_TYPE) (1 + r.nextInt (7)));

    if (withChainEffects)
        if (auto* chain = made.synth->getEffectsHost())
            for (auto type : effectTypes)
                chain->loadEffect (createInternalEffect (type));

    for (auto* p : made.all())
    {
        p->loadsDefaultPreset = false;
        p->prepareToPlay (rate, blockSize);
    }
    return made;
}
} // namespace

TEST (InstanceLifetime, MadePlayedAutomatedAndDestroyedWithUpdatesPendingInALoop)
{
    juce::Random r (2026);
    std::atomic<bool> clean{true};

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        auto instances = makeInstances (r, round % 2 == 0);
        auto processors = instances.all();

        juce::MemoryBlock saved;
        if (round % 3 == 1)
            processors.front()->getStateInformation (saved);

        // The audio thread plays and automates every instance, as a host's does.
        std::atomic<bool> stop{false};
        std::thread audio (
            [&, seed = r.nextInt()]
            {
                juce::Random ar (seed);
                juce::AudioBuffer<float> b (2, blockSize);
                juce::MidiBuffer m;
                for (int k = 0; !stop.load() || k < 8; ++k)
                {
                    for (auto* p : processors)
                    {
                        b.clear();
                        m.clear();
                        m.addEvent (juce::MidiMessage::noteOn (1, 40 + ar.nextInt (40), (juce::uint8) 100), ar.nextInt (blockSize));
                        if (k % 4 == 3)
                            m.addEvent (juce::MidiMessage::allNotesOff (1), blockSize - 1);
                        m.addEvent (juce::MidiMessage::controllerEvent (1, 1, ar.nextInt (128)), 0);

                        const auto& parameters = p->getParameters();
                        if (!parameters.isEmpty())
                            parameters[ar.nextInt (parameters.size())]->setValue (ar.nextFloat());

                        p->processBlock (b, m);
                        for (int ch = 0; ch < b.getNumChannels(); ++ch)
                            for (int i = 0; i < blockSize; ++i)
                                if (!std::isfinite (b.getSample (ch, i)))
                                    clean = false;
                    }
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            });

        // Meanwhile the message thread moves controls and delivers some of what they post.
        for (int step = 0; step < 6; ++step)
        {
            for (auto* p : processors)
                leaveChangesPending (*p, r);
            if (saved.getSize() > 0 && step == 2)
                processors.front()->setStateInformation (saved.getData(), (int) saved.getSize());
            if (round % 2 == 1)
                pump (5);
        }

        stop = true;
        audio.join();

        // The last moves are still waiting for the message loop when the instances go, in an order
        // that varies: the synthesizer first or last.
        for (auto* p : processors)
            leaveChangesPending (*p, r);

        if (r.nextBool())
        {
            instances.synth.reset();
            instances.effects.clear();
        }
        else
        {
            while (!instances.effects.empty())
                instances.effects.erase (instances.effects.begin() + r.nextInt ((int) instances.effects.size()));
            instances.synth.reset();
        }

        pump (40);
    }

    EXPECT_TRUE (clean.load());
}

// A voice that the synthesizer builds takes the synthesizer's value, name and range of each of its parameters as
// it is made, as linking leaves them: an instance lets go of no value objects of the voices' own (fifty-one per
// voice were made only to be dropped), and each voice still reads the synthesizer's controls.
TEST (InstanceLifetime, VoicesHoldTheSynthesizersValuesFromTheirConstruction)
{
    const int before = MidiParam::getNumValueObjectsAwaitingRelease();
    auto synth = makeSynth();
    EXPECT_LT (MidiParam::getNumValueObjectsAwaitingRelease() - before, QuintaraSynthAP::numVoiceLinkedParams);

    for (int i = 0; auto* voice = synth->getVoice (i); ++i)
        for (int j = 0; j < QuintaraSynthAP::numVoiceLinkedParams; ++j)
        {
            auto* handle = voice->getMidiParam (j);
            auto* own = synth->getMidiParam (j + 1);
            ASSERT_NE (handle, nullptr);
            ASSERT_NE (own, nullptr);
            EXPECT_EQ (handle->getParam(), own->getParam()) << "voice " << i << " parameter " << j;
            EXPECT_EQ (handle->getName (100), own->getName (100)) << "voice " << i << " parameter " << j;
        }
}
