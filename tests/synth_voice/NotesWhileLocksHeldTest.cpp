// Notes and MPE expression reaching the synthesizer while another thread holds a lock the message thread takes when
// it changes a modulator list, a slot, a state or reads the voice list (as it does for as long as it is preempted there). The audio thread
// neither waits for the lock nor plays the block differently: every block keeps its time, and the whole render
// equals the one with no lock held, note onsets and modulation included.
#include "synth/SynthTestSupport.h"

#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "modulation/WaveGenMod.h"
#include "synth/Quintara_MPE.h"

#include <future>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 90;
/** How long the locks stay held at most when a block never ends without them (it waits for them): then they are let
    go, the block ends, and the test says so. */
constexpr int giveUpMs = 10000;

using Locks = std::vector<const juce::CriticalSection*>;

/** Another thread holding locks, as a preempted message thread would: until the block it was taken for has ended.
    A block that waits for them therefore ends only once the holder gives up, which it tells; how long a block takes
    on a machine busy with other work does not matter. */
class LockHolder
{
public:
    explicit LockHolder (Locks toHold)
        : locks (std::move (toHold))
    {
        std::promise<void> holding;
        auto held = holding.get_future();
        thread = std::thread (
            [this, &holding]
            {
                for (auto* l : locks)
                    l->enter();
                holding.set_value();
                blockEnded.wait (giveUpMs);
                stillHolding = false;
                for (auto it = locks.rbegin(); it != locks.rend(); ++it)
                    (*it)->exit();
            });
        held.wait();
    }

    /** Whether the locks are still held (false once the holder gave up waiting for the block). */
    bool isHolding() const { return stillHolding.load(); }

    ~LockHolder()
    {
        blockEnded.signal();
        thread.join();
    }

private:
    Locks locks;
    juce::WaitableEvent blockEnded;
    std::atomic<bool> stillHolding{true};
    std::thread thread;
};

/** MPE messages on member channel 2 and, after the first note has ended, a second note on channel 3 that reuses an
    idle voice: by block index, with their positions in the block. */
juce::MidiBuffer eventsOf (int block)
{
    juce::MidiBuffer m;
    switch (block)
    {
        case 2: m.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 76); break;
        case 8: m.addEvent (juce::MidiMessage::channelPressureChange (2, 90), 10); break;
        case 10: m.addEvent (juce::MidiMessage::pitchWheel (2, 12000), 20); break;
        case 12: m.addEvent (juce::MidiMessage::controllerEvent (2, 74, 100), 30); break;
        case 16: m.addEvent (juce::MidiMessage::noteOff (2, 60, (juce::uint8) 64), 40); break;
        case 70: m.addEvent (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 80), 76); break;
        case 72: m.addEvent (juce::MidiMessage::channelPressureChange (3, 30), 5); break;
        case 80: m.addEvent (juce::MidiMessage::noteOff (3, 64, (juce::uint8) 30), 40); break;
        default: break;
    }
    return m;
}

struct Played
{
    std::vector<float> left;
    int eventBlocksThatWaited = 0;
    int eventBlocks = 0;
};

/** A fresh synthesizer in MPE mode with a Gain effect in its first slot plays the events; before every block that
    carries one, the chosen locks are taken on another thread and held while the block is processed. */
Played play (const std::function<Locks (QuintaraSynthAP&)>& locksOf)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    synth->setMPEEnabled (true);
    auto slot = synth->getEffectsHost()->getPluginRef (0);
    auto gain = quintara::test::pickerEntry (*shared, 43);
    slot->loadPlugin (gain, true);
    EXPECT_TRUE (pumpUntil ([&] { return slot->getPluginEffect()->getUID() == 43 && ! slot->isLoading(); }, 20000));
    waitForTables (*synth);
    for (int i = 0; i < synth->getNumVoices(); ++i)
        synth->getVoice (i)->phaseRandom.setSeed (1234 + i);

    Played played;
    juce::AudioBuffer<float> b (2, blockSize);
    for (int k = 0; k < numBlocks; ++k)
    {
        b.clear();
        auto midi = eventsOf (k);
        std::unique_ptr<LockHolder> holder;
        if (! midi.isEmpty() && locksOf != nullptr)
            holder = std::make_unique<LockHolder> (locksOf (*synth));
        synth->processBlock (b, midi);
        if (! eventsOf (k).isEmpty())
        {
            if (holder != nullptr && ! holder->isHolding())
                ++played.eventBlocksThatWaited;
            ++played.eventBlocks;
        }
        holder.reset();
        for (int i = 0; i < blockSize; ++i)
            played.left.push_back (b.getSample (0, i));
    }
    return played;
}

/** The first sample from a position on that is heard (the tail of the output's high-pass before it is not). */
int firstSoundAfter (const std::vector<float>& x, int from)
{
    for (int i = from; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > 1.0e-12f)
            return i;
    return -1;
}

Locks voiceStateLocks (QuintaraSynthAP& synth)
{
    Locks locks;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        for (auto* states : {&synth.getVoice (i)->modStates, &synth.getVoice (i)->midiModStates})
            locks.push_back (&states->getLock());
    return locks;
}

Locks effectLocks (QuintaraSynthAP& synth)
{
    auto* effect = synth.getEffectsHost()->getEffect (0);
    return {&effect->getSlotLock(), &effect->getRunLock(), &effect->getPlugin()->getCallbackLock()};
}
} // namespace

TEST (NotesWhileLocksHeld, EveryBlockKeepsItsTimeAndPlaysAsWithNoLockHeld)
{
    const auto unlocked = play (nullptr);
    const int onset = firstSoundAfter (unlocked.left, 0);
    ASSERT_EQ (onset, 2 * blockSize + 76) << "the first note starts where it is played";
    const int secondOnset = firstSoundAfter (unlocked.left, 69 * blockSize);
    ASSERT_EQ (secondOnset, 70 * blockSize + 76) << "the first note has died away before the second starts";

    // A slot whose effect is being swapped (its lock busy) passes its dry signal for the block rather than wait: with
    // the effect's locks held the Gain's blocks are its input, so only the time and the onsets are compared there.
    struct Case
    {
        const char* held;
        std::function<Locks (QuintaraSynthAP&)> locks;
        bool effectRuns;
    };
    const Case cases[] = {
        {"the voices' state arrays", voiceStateLocks, true},
        {"the modulator lists", [] (QuintaraSynthAP& s) { return Locks{&s.modulators.getLock(), &s.midiModulators.getLock()}; }, true},
        {"the synthesizer's own states", [] (QuintaraSynthAP& s) { return Locks{&s.modStates.getLock(), &s.midiModStates.getLock()}; }, true},
        {"the effect's locks", effectLocks, false},
        {"the slot array", [] (QuintaraSynthAP& s) { return Locks{&s.getEffectsHost()->getSlotArrayLock()}; }, true},
        {"the load-save lock", [] (QuintaraSynthAP& s) { return Locks{&s.getLoadSaveLock()}; }, true},
        {"the voice list", [] (QuintaraSynthAP& s) { return Locks{&s.getSynthesiser().getVoicesLock()}; }, true},
        // What a block meets between a slot's change on the message thread and the sync of the voices that follows:
        // the voices play on with the modulators their tables name, each on its own state.
        {"nothing, with the amplitude envelope's slot changed ahead of the voices' tables",
         [] (QuintaraSynthAP& s)
         {
             if (dynamic_cast<WaveGenMod*> (s.modulators[AddSynthVoice::amplitudeEnvelopeSlot].get()) == nullptr)
             {
                 juce::ReferenceCountedObjectPtr<WaveGenMod> lfo (new WaveGenMod());
                 lfo->setType (AutoMod::LFO);
                 lfo->enabled = true;
                 s.modulators.set (AddSynthVoice::amplitudeEnvelopeSlot, lfo.get());
             }
             return Locks{};
         },
         true},
        {"all of them",
         [] (QuintaraSynthAP& s)
         {
             auto all = voiceStateLocks (s);
             for (const juce::CriticalSection* l : {&s.modulators.getLock(), &s.midiModulators.getLock(), &s.modStates.getLock(),
                                                    &s.midiModStates.getLock(), &s.getEffectsHost()->getSlotArrayLock(),
                                                    static_cast<const juce::CriticalSection*> (&s.getSynthesiser().getVoicesLock()),
                                                    static_cast<const juce::CriticalSection*> (&s.getLoadSaveLock())})
                 all.push_back (l);
             for (auto* l : effectLocks (s))
                 all.push_back (l);
             return all;
         },
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.held);
        const auto locked = play (c.locks);
        EXPECT_EQ (locked.eventBlocks, 8);
        EXPECT_EQ (locked.eventBlocksThatWaited, 0) << "a block waited for the lock";
        EXPECT_EQ (firstSoundAfter (locked.left, 0), onset);
        EXPECT_EQ (firstSoundAfter (locked.left, 69 * blockSize), secondOnset);
        ASSERT_EQ (locked.left.size(), unlocked.left.size());
        if (! c.effectRuns)
            continue;
        int firstDifference = -1;
        for (size_t i = 0; i < locked.left.size() && firstDifference < 0; ++i)
            if (locked.left[i] != unlocked.left[i])
                firstDifference = (int) i;
        EXPECT_EQ (firstDifference, -1) << "block " << firstDifference / blockSize << ", sample "
                                        << firstDifference % blockSize << " differs";
    }
}
