// What the audio thread does while everything around it moves: a probe counts every allocation, every wait for a
// mutex another thread holds, every wait on a condition or semaphore and every condition signalled on it.
#include "AudioThreadProbe.h"

#include "host/SlotTestProcessors.h"
#include "synth/SynthTestSupport.h"

#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "support/NativeEffects.h"

#include "shared/HostPlayHeadStub.h"
#include "synth/FFT.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

using namespace synthtest;
using quintara::test::AudioThreadCalls;
using quintara::test::ScopedAudioThreadProbe;

namespace
{
/** A block's MPE events: eventsWanted of them spread over the block, on twelve member channels of a lower zone (a
    note each, as many as there are voices). The first block strikes the notes; every block moves each note's pitch
    bend, pressure and timbre many times. The buffer's room is made beforehand. */
void fillMpeBlock (juce::MidiBuffer& midi, int block, int samples, int eventsWanted)
{
    midi.clear();
    for (int i = 0; i < eventsWanted; ++i)
    {
        const int channel = 2 + i % 12;
        const int note = 36 + 3 * (channel - 2);
        const int position = (int) ((juce::int64) i * samples / eventsWanted);
        const int kind = block == 0 && i < 12 ? 0 : 1 + (i / 12 + block) % 3;
        switch (kind)
        {
            case 0: midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 90), position); break;
            case 1: midi.addEvent (juce::MidiMessage::pitchWheel (channel, 8192 + ((block * 37 + i * 11) % 1600) - 800), position); break;
            case 2: midi.addEvent (juce::MidiMessage::channelPressureChange (channel, (block + i) % 128), position); break;
            default: midi.addEvent (juce::MidiMessage::controllerEvent (channel, 74, (block * 3 + i) % 128), position); break;
        }
    }
}

std::string describe (const AudioThreadCalls& c)
{
    return std::to_string (c.allocations) + " allocations, " + std::to_string (c.contendedLocks) + " contended locks, "
           + std::to_string (c.waits) + " waits, " + std::to_string (c.conditionWakes) + " condition wakes";
}

/** A slot effect that counts the MIDI events it is handed, and answers each block with an event of its own, as a MIDI
    effect would: that answer is its own, never another slot's input. */
class MidiCountingProcessor : public hosttest::ScaleProcessor
{
public:
    MidiCountingProcessor()
        : ScaleProcessor (1.0f)
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ScaleProcessor::processBlock (buffer, midi);
        for (const auto event : midi)
        {
            ++events;
            if (event.getMessage().isNoteOn())
                ++noteOns;
        }
        midi.addEvent (juce::MidiMessage::noteOn (16, 1, (juce::uint8) 1), 0);
    }
    using ScaleProcessor::processBlock;

    std::atomic<int> events{0}, noteOns{0};
};

/** A slot effect that keeps where in its block each note starts and ends, and how long its blocks are. */
class MidiPlaceProcessor : public hosttest::ScaleProcessor
{
public:
    MidiPlaceProcessor()
        : ScaleProcessor (1.0f)
    {
        places.reserve (64);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ScaleProcessor::processBlock (buffer, midi);
        blockLength = buffer.getNumSamples();
        for (const auto event : midi)
            if (event.getMessage().isNoteOnOrOff() && places.size() < places.capacity())
                places.push_back (event.samplePosition);
    }
    using ScaleProcessor::processBlock;

    std::vector<int> places;
    int blockLength = 0;
};
} // namespace

TEST (AudioThread, EverySlotHearsTheChainsMidiOnceWithoutAllocating)
{
    // Four counting slots; blocks of 240 MPE events, also longer than prepared (run in pieces), then a flood of far
    // more events than the room made for them, of which the slots hear what fits.
    constexpr int blockSize = 512;
    EffectsHost chain (nullptr, 4);
    std::vector<MidiCountingProcessor*> counters;
    for (int i = 0; i < 4; ++i)
    {
        counters.push_back (new MidiCountingProcessor());
        ASSERT_TRUE (chain.loadEffect (counters.back()));
    }
    chain.prepareToPlay (44100.0, blockSize);

    juce::MidiBuffer input;
    input.ensureSize (1 << 17);
    for (const int samples : {blockSize, 3 * blockSize + 17, 64, blockSize})
    {
        fillMpeBlock (input, 0, samples, 240);
        int noteOnsIn = 0;
        for (const auto event : input)
            noteOnsIn += event.getMessage().isNoteOn() ? 1 : 0;
        for (auto* c : counters)
            c->events = c->noteOns = 0;

        juce::AudioBuffer<float> out (2, samples);
        out.clear();
        AudioThreadCalls calls;
        std::string stacks;
        {
            ScopedAudioThreadProbe probe;
            chain.applyEffects (out, input);
            calls = probe.calls();
            stacks = probe.stacks();
        }
        EXPECT_EQ (calls.allocations, 0) << "a block of " << samples << "\n" << stacks;
        for (size_t i = 0; i < counters.size(); ++i)
        {
            EXPECT_EQ (counters[i]->events.load(), 240) << "slot " << i << ", a block of " << samples;
            EXPECT_EQ (counters[i]->noteOns.load(), noteOnsIn) << "slot " << i << ", a block of " << samples;
        }
    }

    juce::AudioBuffer<float> out (2, blockSize);
    out.clear();
    fillMpeBlock (input, 3, blockSize, 10000);
    for (auto* c : counters)
        c->events = 0;
    AudioThreadCalls calls;
    {
        ScopedAudioThreadProbe probe;
        chain.applyEffects (out, input);
        calls = probe.calls();
    }
    EXPECT_EQ (calls.allocations, 0);
    for (auto* c : counters)
    {
        EXPECT_GT (c->events.load(), 1000);
        EXPECT_LT (c->events.load(), 10000);
    }
}

TEST (AudioThread, ASlotHearsTheChainsEventsWhereTheyFallAtTheRateItRunsAt)
{
    // The synthesizer runs its chain at twice the host's rate: an event at a host offset reaches the slots at twice
    // that offset, in the same place in time as the audio around it; blocks of the host's size and longer (pieces).
    constexpr int blockSize = 512;
    auto synth = makeSynth();
    synth->prepareToPlay (48000.0, blockSize);
    auto* recorder = new MidiPlaceProcessor();
    ASSERT_TRUE (synth->getEffectsHost()->loadEffect (recorder));
    pump (50);
    for (const int samples : {blockSize, 3 * blockSize / 2})
    {
        const std::vector<int> offsets{0, 1, 100, samples / 2 + 3, samples - 1};
        juce::MidiBuffer midi;
        for (size_t k = 0; k < offsets.size(); ++k)
            midi.addEvent (k % 2 == 0 ? juce::MidiMessage::noteOn (1, 60 + (int) k, 0.5f) : juce::MidiMessage::noteOff (1, 60 + (int) k - 1),
                           offsets[k]);
        juce::AudioBuffer<float> buffer (2, samples);
        buffer.clear();
        recorder->places.clear();
        synth->processBlock (buffer, midi);
        ASSERT_EQ (recorder->places.size(), offsets.size()) << "a block of " << samples;
        // In a block run in pieces each piece counts from its own start: the places are read back onto the block's.
        std::vector<int> heard;
        int pieceStart = 0, last = -1;
        for (const int place : recorder->places)
        {
            if (place < last)
                pieceStart += 2 * synth->getBlockSize();
            last = place;
            heard.push_back (pieceStart + place);
        }
        for (size_t k = 0; k < offsets.size(); ++k)
            EXPECT_EQ (heard[k], 2 * offsets[k]) << "event " << k << ", a block of " << samples;
    }
    // The chain's pieces are the oversampled block.
    EXPECT_EQ (recorder->blockLength % 2, 0);
}

TEST (AudioThread, NotesStruckAndReleasedInAnyOrderPastTheVoicesAllocateNothing)
{
    // Plain MIDI and MPE: notes come and go in many orders, from none held to twice the voices, each new one past
    // the voices taking a voice from another (the oldest released, the oldest with no finger on it, the same
    // note's, never the lowest or highest held while another will do). Every block bends, presses and shapes the
    // held notes one by one, and the sustain and sostenuto pedals go down and up between the notes. Counted from
    // the first note on: the instrument tracks its notes in room made with it.
    constexpr int blockSize = 256;
    for (const bool mpe : {false, true})
    {
        SCOPED_TRACE (mpe ? "MPE" : "plain MIDI");
        auto synth = makeSynth();
        synth->setMPEEnabled (mpe);
        synth->prepareToPlay (48000.0, blockSize);
        waitForTables (*synth);
        ASSERT_EQ (QuintaraSynthAP::maxVoices, 12);

        AudioThreadCalls calls;
        std::string stacks;
        int mostHeld = 0;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            midi.ensureSize (8192);
            struct Held
            {
                int note, channel;
            };
            std::vector<Held> held;
            held.reserve (32);
            std::vector<int> on, off;
            on.reserve (4);
            off.reserve (4);
            // Member channels 2 to 16 in MPE (several notes share one once more than 15 sound), channel 1 else.
            const auto channelFor = [&] (int note) { return mpe ? 2 + note % 15 : 1; };
            juce::Random random (11);

            for (int block = 0; block < 8; ++block)
            {
                buffer.clear();
                midi.clear();
                synth->processBlock (buffer, midi);
            }

            ScopedAudioThreadProbe probe;
            for (int round = 0; round < 400; ++round)
            {
                // Held notes rise to 24 and fall to none, and again: up to three struck and three released a
                // block, the released ones picked anywhere in the order they were struck (oldest, newest,
                // between).
                const int wanted = (round / 50) % 2 == 0 ? 24 : 0;
                on.clear();
                off.clear();
                const int strikes = juce::jmin (random.nextInt (4) + (wanted > 0 ? 1 : 0), 24 - (int) held.size());
                for (int k = 0; k < strikes; ++k)
                    for (int note = 36 + random.nextInt (48);; note = 36 + (note - 35) % 48)
                        if (std::none_of (held.begin(), held.end(), [&] (const Held& h) { return h.note == note; })
                            && std::find (on.begin(), on.end(), note) == on.end())
                        {
                            on.push_back (note);
                            break;
                        }
                const int releases = juce::jmin (random.nextInt (4) + (wanted == 0 ? 1 : 0), (int) held.size());
                for (int k = 0; k < releases; ++k)
                {
                    const int which = k == 0 ? 0 : (k == 1 ? (int) held.size() - 1 : random.nextInt ((int) held.size()));
                    if (std::find (off.begin(), off.end(), held[(size_t) which].note) == off.end())
                        off.push_back (held[(size_t) which].note);
                }

                midi.clear();
                int position = 0;
                const int pedalChannel = 1;
                if (round % 7 == 0)
                    midi.addEvent (juce::MidiMessage::controllerEvent (pedalChannel, 64, (round / 7) % 2 == 0 ? 127 : 0), position += 3);
                if (round % 11 == 0)
                    midi.addEvent (juce::MidiMessage::controllerEvent (pedalChannel, 66, (round / 11) % 2 == 0 ? 127 : 0), position += 3);
                for (const int note : off)
                {
                    midi.addEvent (juce::MidiMessage::noteOff (channelFor (note), note), position += 3);
                    held.erase (std::find_if (held.begin(), held.end(), [&] (const Held& h) { return h.note == note; }));
                }
                for (const int note : on)
                {
                    midi.addEvent (juce::MidiMessage::noteOn (channelFor (note), note, 0.7f), position += 3);
                    held.push_back ({note, channelFor (note)});
                }
                for (size_t i = 0; i < held.size(); ++i)
                {
                    const int channel = held[i].channel;
                    const int step = round * 7 + (int) i * 13;
                    midi.addEvent (juce::MidiMessage::pitchWheel (channel, 8192 + step % 1600 - 800), position += 1);
                    midi.addEvent (juce::MidiMessage::channelPressureChange (channel, step % 128), position += 1);
                    midi.addEvent (juce::MidiMessage::controllerEvent (channel, 74, (step * 3) % 128), position += 1);
                }
                mostHeld = juce::jmax (mostHeld, (int) held.size());
                buffer.clear();
                synth->processBlock (buffer, midi);
            }
            calls = probe.calls();
            stacks = probe.stacks();
        });
        audio.join();
        EXPECT_EQ (mostHeld, 24);
        EXPECT_EQ (calls.total(), 0) << describe (calls) << "\n" << stacks;
    }
}

TEST (AudioThread, NeitherAllocatesNorWaitsWhileTheHostDrivesEverything)
{
    // The synthesizer in MPE mode with effects in its slots plays 240 events a block on an audio thread of its own,
    // while a host's parameter thread automates every parameter, the host's own thread sets whole states, and the
    // message thread swaps the slots' effects. Counted on the audio thread once it has played a while.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int warmUpBlocks = 50;
    constexpr int countedBlocks = 600;

    juce::SharedResourcePointer<MySharedData> shared;
    auto synth = makeSynth();
    synth->setMPEEnabled (true);
    synth->prepareToPlay (rate, blockSize);
    auto& chain = *synth->getEffectsHost();
    const auto entries = quintara::test::pickerEntries (*shared);
    ASSERT_GE (entries.size(), 8);
    for (int slot = 0; slot < chain.getNumSlots(); ++slot)
    {
        auto ref = chain.getPluginRef (slot);
        auto entry = entries[slot];
        ref->loadPlugin (entry, true);
        ASSERT_TRUE (pumpUntil ([&] { return ref->isLoaded() && ! ref->isLoading(); }, 20000));
    }
    waitForTables (*synth);
    juce::MemoryBlock state;
    synth->getStateInformation (state);

    std::atomic<bool> done{false};
    std::atomic<int> played{0};
    AudioThreadCalls calls;
    std::string stacks;
    std::thread audio ([&]
    {
        ScopedAudioThreadProbe probe;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (16384);
        for (int block = 0; block < warmUpBlocks + countedBlocks; ++block)
        {
            if (block == warmUpBlocks)
                probe.reset();
            fillMpeBlock (midi, block, blockSize, 240);
            buffer.clear();
            synth->processBlock (buffer, midi);
            played = block + 1;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        calls = probe.calls();
        stacks = probe.stacks();
        done = true;
    });

    std::thread parameters ([&]
    {
        juce::Random random (7);
        while (! done.load())
        {
            for (auto* p : synth->getParameters())
                p->setValueNotifyingHost (random.nextFloat());
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::thread host ([&]
    {
        while (! done.load())
        {
            synth->setStateInformation (state.getData(), (int) state.getSize());
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
        }
    });

    for (int swap = 0; ! done.load(); ++swap)
    {
        pump (60);
        if (played.load() < warmUpBlocks)
            continue;
        auto ref = chain.getPluginRef (swap % chain.getNumSlots());
        if (ref != nullptr && ! ref->isLoading())
        {
            auto entry = entries[(swap * 5 + 3) % entries.size()];
            ref->loadPlugin (entry, true);
        }
    }
    audio.join();
    parameters.join();
    host.join();
    pumpUntil ([&] { return ! synth->isLoading(); }, 20000);

    EXPECT_EQ (calls.total(), 0) << describe (calls) << "\n" << stacks;
}

TEST (AudioThread, AnAnalysersSizeAndRecordingChangeWhileItPlaysEveryBlock)
{
    // An analyser plays blocks of a sine as a chain slot runs them (its callback lock tried; a block that finds it
    // held is played without the analyser) while the message thread switches its transform between 32768 and
    // 1024 points and its measure-long recording on and off: each change makes queues, or a ring of megabytes,
    // and a transform's tables. No block is left out, the audio thread neither allocates nor waits, and the
    // analyser then shows the spectrum at the size last asked for, and has recorded.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (rate, blockSize);
    HostPlayHeadStub host;
    host.position = HostPlayHeadStub::at (0.0);
    FFTProcessor analyser;
    analyser.getInstancePlayHead().updateFromDAW (&host);
    analyser.setPlayHead (&host);
    analyser.prepareToPlay (rate, blockSize);

    std::atomic<bool> done{false};
    std::atomic<int> played{0}, leftOut{0};
    const auto sineBlock = [&] (juce::AudioBuffer<float>& block, int index)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (index * blockSize + i) / rate));
    };
    AudioThreadCalls calls;
    std::string stacks;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        ScopedAudioThreadProbe probe;
        for (int index = 0; ! done.load(); ++index)
        {
            sineBlock (block, index);
            if (analyser.getCallbackLock().tryEnter())
            {
                analyser.processBlock_internal (block, midi);
                analyser.getCallbackLock().exit();
            }
            else
            {
                ++leftOut;
            }
            played = index + 1;
            std::this_thread::yield();
        }
        calls = probe.calls();
        stacks = probe.stacks();
    });

    for (int change = 0; change < 40; ++change)
    {
        analyser.setResolution (change % 2 == 0 ? 32768 : 1024, true);
        analyser.setSTFTEnabled (change % 3 != 2);
        const int from = played.load();
        pumpUntil ([&] { return played.load() >= from + 3; }, 5000);
    }
    analyser.setResolution (4096, true);
    analyser.setSTFTEnabled (true);
    const int from = played.load();
    pumpUntil ([&] { return played.load() >= from + 16; }, 5000);
    done = true;
    audio.join();

    EXPECT_EQ (leftOut.load(), 0) << "blocks played without the analyser, of " << played.load();
    EXPECT_EQ (calls.total(), 0) << describe (calls) << "\n" << stacks;
    EXPECT_GT (analyser.getSTFTLength(), 0);
    auto& magnitudes = analyser.getCurrentFFT();
    ASSERT_EQ (analyser.fftSize.load(), 4096);
    int peak = 1;
    for (int i = 1; i < 2048; ++i)
        if (magnitudes[i] > magnitudes[peak])
            peak = i;
    EXPECT_EQ (peak, juce::roundToInt (1000.0 * 4096 / rate));
    analyser.setPlayHead (nullptr);
}

#ifdef QUINTARA_SYNTH_VST3_PATH
#include "synth/BuiltVst3Calls.h"

// The built plug-in as a Linux DAW drives it: its process thread goes on while the host's own thread deactivates,
// sets up and activates it again. A block that meets a setup is answered with silence and its events held for the
// next block that plays, where they lead that block's own: the wrapper's room for a block's events is made for
// both, so no block, held or after one, allocates.
TEST (AudioThread, TheBuiltPluginsBlocksAfterBlocksMetBySetupsDoNotAllocate)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int warmUpBlocks = 50;
    constexpr int eventsPerBlock = 200; // about as many bytes as the wrapper's own room for a block's events
    auto plugin = loadBuiltVst3 (rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    auto* component = componentOf (*plugin);
    auto* processor = processorOf (*plugin);
    ASSERT_NE (processor, nullptr);
    const int inputs = plugin->getTotalNumInputChannels(), outputs = plugin->getTotalNumOutputChannels();
    ASSERT_LE (inputs + outputs, 16);

    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, blockSize, rate};
    ASSERT_EQ (processor->setupProcessing (setup), Steinberg::kResultTrue);
    component->setActive (true);
    processor->setProcessing (true);

    std::atomic<bool> done{false};
    std::atomic<int> played{0};
    /** Odd while the host's thread sets processing up. */
    std::atomic<int> setupPhase{0};
    std::atomic<int> blocksInsideSetups{0};
    AudioThreadCalls calls;
    std::string stacks;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> storage (inputs + outputs, blockSize);
        std::array<float*, 16> channels{};
        for (int ch = 0; ch < storage.getNumChannels(); ++ch)
            channels[(size_t) ch] = storage.getWritePointer (ch);
        Steinberg::Vst::AudioBusBuffers in{}, out{};
        in.numChannels = inputs;
        in.channelBuffers32 = channels.data();
        out.numChannels = outputs;
        out.channelBuffers32 = channels.data() + inputs;
        EventList events;
        events.events.reserve (eventsPerBlock + 2);
        auto data = blockData (blockSize, inputs, in, out, &events);

        ScopedAudioThreadProbe probe;
        for (int block = 0; ! done.load(); ++block)
        {
            if (block == warmUpBlocks)
                probe.reset();
            storage.clear();
            // A note struck while warming up, then a stream of key pressures on it; beside it a chord of four
            // struck and released in turn.
            events.events.clear();
            const auto pitch = (Steinberg::int16) 60;
            if (block == 0)
                events.note (true, pitch);
            else if (block % 4 == 1)
                for (const int chordNote : {64, 67, 71, 74})
                    events.note (block % 8 == 1, (Steinberg::int16) chordNote);
            for (int i = 0; (int) events.events.size() < eventsPerBlock; ++i)
            {
                Steinberg::Vst::Event e{};
                e.type = Steinberg::Vst::Event::kPolyPressureEvent;
                e.sampleOffset = i * blockSize / eventsPerBlock;
                e.polyPressure = {0, pitch, (float) ((block + i) % 100) / 100.0f, -1};
                events.events.push_back (e);
            }

            const int phase = setupPhase.load();
            processor->process (data);
            if ((phase & 1) != 0 && setupPhase.load() == phase)
                ++blocksInsideSetups;
            played = block + 1;
            std::this_thread::yield();
        }
        calls = probe.calls();
        stacks = probe.stacks();
    });

    // Setups until a dozen blocks met one (most find the wrapper's setup lock held: one activation prepares the
    // whole synthesizer; a single held block of these events overfills the room JUCE made), bounded by a count.
    EXPECT_TRUE (pumpUntil ([&] { return played.load() > warmUpBlocks; }, 20000));
    for (int k = 0; k < 1000 && blocksInsideSetups.load() < 12; ++k)
    {
        ++setupPhase;
        processor->setProcessing (false);
        component->setActive (false);
        EXPECT_EQ (processor->setupProcessing (setup), Steinberg::kResultTrue);
        component->setActive (true);
        processor->setProcessing (true);
        ++setupPhase;
        const int from = played.load();
        pumpUntil ([&] { return played.load() >= from + 2; }, 5000);
    }
    const int from = played.load();
    pumpUntil ([&] { return played.load() >= from + 4; }, 5000);
    done = true;
    audio.join();
    processor->setProcessing (false);
    component->setActive (false);

    EXPECT_GE (blocksInsideSetups.load(), 1);
    EXPECT_EQ (calls.allocations, 0) << describe (calls) << "\n" << stacks;
}
#endif
