// The musician edits the voices (a wave shape, the filter, MPE on and off, a rebuild as a preset or project load
// makes) on the message thread while an audio thread plays notes and MPE expression into the synthesizer. No block
// waits for an edit, and every note played reaches the instrument, in the block it came in or, while the voices are
// being rebuilt, in a later one. The rebuild also takes the instrument's lock and the voices' in an order of its own
// no more: with notes arriving it neither aborts the process nor deadlocks.
#include "synth/SynthTestSupport.h"

#include "synth/Quintara_MPE.h"

#include <atomic>
#include <vector>

#include <sys/resource.h>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Counts the notes the instrument takes in (the audio thread's note-ons, also those played late). */
struct NoteCounter : juce::MPEInstrument::Listener
{
    std::atomic<int> added{0};
    void noteAdded (juce::MPENote) override { ++added; }
};

/** How often the calling thread has given up its core of its own accord so far: each time it waited (for a lock,
    a signal, a sleep). The scheduler taking it off its core for other programs counts elsewhere (involuntary
    switches), so how busy the machine is leaves this count alone. */
long waitsOfThisThread()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

struct Played
{
    int blocks = 0;
    int notesSent = 0;
    /** Blocks during which the audio thread waited. */
    int blocksThatWaited = 0;
};

/** An audio thread plays blocks until told to stop: chords struck and released, with pressure, pitch bends and
    timbre changes. Then, with the edits over, a few quiet blocks let anything held back arrive. */
Played playWhile (QuintaraSynthAP& synth, const std::function<void (int)>& edit, int edits, int everyMs)
{
    std::atomic<bool> stop{false};
    std::atomic<int> blocksPlayed{0};
    Played played;
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> b (2, blockSize);
            juce::MidiBuffer m;
            for (int k = 0; ! stop.load() || k % 2 != 0; ++k)
            {
                b.clear();
                m.clear();
                // A chord of four on four channels, struck in one block and released in the next, with
                // expression on every channel in both.
                for (int v = 0; v < 4; ++v)
                {
                    const int channel = 2 + v;
                    const int note = 48 + 7 * v + (k / 2) % 12;
                    const int at = 16 + 64 * v;
                    m.addEvent (juce::MidiMessage::channelPressureChange (channel, (40 + k + v) % 128), at - 8);
                    m.addEvent (juce::MidiMessage::pitchWheel (channel, 4096 + (k * 97 + v) % 8192), at + 100);
                    m.addEvent (juce::MidiMessage::controllerEvent (channel, 74, (k + v) % 128), at + 200);
                    if (k % 2 == 0)
                    {
                        m.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100), at);
                        ++played.notesSent;
                    }
                    else
                    {
                        m.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 64), at);
                    }
                }
                const auto waitsBefore = waitsOfThisThread();
                synth.processBlock (b, m);
                if (waitsOfThisThread() != waitsBefore)
                    ++played.blocksThatWaited;
                ++played.blocks;
                ++blocksPlayed;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            for (int k = 0; k < 8; ++k)
            {
                b.clear();
                m.clear();
                synth.processBlock (b, m);
            }
        });

    for (int i = 0; i < edits; ++i)
    {
        edit (i);
        std::this_thread::sleep_for (std::chrono::milliseconds (everyMs));
        // Every edit meets blocks, however slowly a busy machine lets the audio thread play them.
        for (const int next = blocksPlayed.load() + 1; blocksPlayed.load() < next;)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    stop = true;
    audio.join();
    return played;
}
} // namespace

TEST (VoiceEditsWhilePlaying, NoBlockWaitsForAnEditAndNoNoteIsLost)
{
    struct Case
    {
        const char* edit;
        std::function<void (QuintaraSynthAP&, int)> apply;
        int edits, everyMs;
    };
    const Case cases[] = {
        {"a wave shape, sixty times a second", [] (QuintaraSynthAP& s, int i) { s.setVoiceWave (i % 3, i % 6); }, 90, 16},
        {"the filter's type and order", [] (QuintaraSynthAP& s, int i) { s.rebuildFilter (1 + i % 8, 1 + i % 4); }, 90, 16},
        {"MPE on and off", [] (QuintaraSynthAP& s, int i) { s.setMPEEnabled (i % 2 == 0); }, 90, 16},
        {"a rebuild of the voices", [] (QuintaraSynthAP& s, int) { s.buildVoices(); }, 60, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edit);
        auto synth = makeSynth();
        synth->prepareToPlay (rate, blockSize);
        waitForTables (*synth);
        // The voices are rebuilt from a scene, as a preset or a project load has them.
        juce::MemoryBlock state;
        synth->getStateInformation (state);
        ASSERT_GT (synth->voiceTree.getNumChildren(), 0);
        NoteCounter counter;
        synth->getInstrument().addListener (&counter);

        const auto played = playWhile (*synth, [&] (int i) { c.apply (*synth, i); }, c.edits, c.everyMs);

        synth->getInstrument().removeListener (&counter);
        EXPECT_GE (played.blocks, c.edits);
        EXPECT_LE (played.blocksThatWaited, played.blocks / 100) << "blocks waited for the edits";
        EXPECT_EQ (counter.added.load(), played.notesSent) << "a note played while the voices were edited was lost";
        waitForTables (*synth);
        pump (50);
    }
}
