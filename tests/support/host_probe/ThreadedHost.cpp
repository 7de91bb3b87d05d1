#include "ThreadedHost.h"

#include "HostCalls.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace quintara::probe
{
namespace
{
using Steinberg::Vst::IAudioProcessor;
using Steinberg::Vst::IComponent;

constexpr int largestBlock = 2048;
constexpr int blockSizes[] = {64, 128, 256, 512, 1024, largestBlock};
// The synthesizer's own parameters come first; the wrapper's (bypass, MIDI controllers) follow.
constexpr int ownParameters = 72;

/** One instance as the host holds it, with the audio thread that plays it. */
struct Played
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr; ///< a reference of ours, released with the instance
    double rate = 48000.0;
    // Moves only what a musician plays: the notes of this one must end when their note-offs come, whatever
    // setups the blocks met.
    bool plain = false;

    std::atomic<int> allowed{512}; ///< the largest block the last setup allowed (the host's thread sets it)
    std::atomic<int> ahead{0};     ///< a block of this size, before the setup that allows it
    std::atomic<bool> playing{true};
    std::atomic<juce::int64> blocks{0};
    std::atomic<juce::int64> nonFinite{0};
    std::atomic<juce::int64> silentWhileHeld{0};
    // The closing notes, in step with the host's thread: a burst of setups is wanted, is running, is done.
    std::atomic<bool> burstWanted{false}, burstRunning{false}, pairsDone{false};
    std::atomic<float> peak{0.0f};
    float tailLevel = 0.0f; ///< after every note-off, written by the audio thread before it ends
    std::thread audio;
    std::unique_ptr<EditorWindow> editor;

    ~Played()
    {
        if (processor != nullptr)
            processor->release();
    }
};

/** The audio thread of one instance: random blocks and random MIDI until told to stop, then every note-off and
    the pedal up, and a release long enough for every voice to end. */
void play (Played& p, juce::uint32 seed)
{
    juce::Random rng ((juce::int64) seed);
    juce::AudioBuffer<float> buffer (2, largestBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    std::array<bool, 128> held{};
    int heldCount = 0;
    bool pedal = false;

    const auto block = [&] (int n)
    {
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        p.plugin->processBlock (buffer, midi);
        float peak = 0.0f;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float x = buffer.getSample (ch, i);
                if (! std::isfinite (x))
                    ++p.nonFinite;
                else
                    peak = juce::jmax (peak, std::abs (x));
            }
        if (peak > p.peak.load())
            p.peak = peak;
        ++p.blocks;
        return peak;
    };

    while (p.playing.load())
    {
        int n = p.ahead.load();
        if (n == 0)
        {
            const int limit = p.allowed.load();
            n = rng.nextInt (4) == 0 ? limit : 1 + rng.nextInt (limit);
        }
        midi.clear();
        for (int e = rng.nextInt (4); --e >= 0;)
        {
            const int at = rng.nextInt (n);
            const int kind = rng.nextInt (p.plain ? 8 : 10);
            // Up to eight keys held, as a player's hands hold them; a note-off ends one of them.
            int note = 36 + rng.nextInt (60);
            if (kind >= 4 && kind < 7 && heldCount > 0)
                for (int k = rng.nextInt (heldCount), key = 0; key < 128; ++key)
                    if (held[(size_t) key] && k-- == 0)
                        note = key;
            if (kind < 4 && ! held[(size_t) note] && heldCount < 8)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + rng.nextInt (127))), at);
                held[(size_t) note] = true;
                ++heldCount;
            }
            else if (kind >= 4 && kind < 7 && held[(size_t) note])
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, note), at);
                held[(size_t) note] = false;
                --heldCount;
            }
            else if (kind == 7)
            {
                pedal = ! pedal;
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, pedal ? 127 : 0), at);
            }
            else if (kind == 8)
                midi.addEvent (juce::MidiMessage::pitchWheel (1, rng.nextInt (16384)), at);
            else if (kind == 9)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, rng.nextInt (128)), at);
        }
        const bool sounding = heldCount > 0;
        if (block (n) == 0.0f && sounding)
            ++p.silentWhileHeld;
        if (n == p.ahead.load())
            p.ahead = 0;
        // A device's thread waits between cycles: a host's prepare, which waits for the block in progress (JUCE's
        // takes a spin lock the block holds), gets its turn.
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    // The last notes end as a musician ends them: note-offs and the pedal up, no "all notes off".
    midi.clear();
    for (int note = 0; note < 128; ++note)
        if (held[(size_t) note])
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    const int size = juce::jmin (256, p.allowed.load());
    block (size);
    midi.clear();

    // The closing notes: short blocks, each note on in one block and off in the next, every key of every channel
    // once, so that a note-off lost with a block that met a setup holds its note for good (no later note-off of that
    // key comes to end it). The host's thread sets the instance up again and again while each note-off block plays.
    if (p.plain)
    {
        const int pairSize = juce::jmin (64, size);
        const auto await = [] (const std::atomic<bool>& flag, bool value)
        {
            while (flag.load() != value)
                std::this_thread::yield();
        };
        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 36; note < 96; ++note)
            {
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100), 0);
                block (pairSize);
                p.burstWanted = true;
                await (p.burstRunning, true);
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOff (channel, note), 0);
                block (pairSize);
                p.burstWanted = false;
                await (p.burstRunning, false);
            }
        midi.clear();
        p.pairsDone = true;
    }
    if (! p.plain)
        return;
    // Three seconds of release; the level of the last half second is what stayed.
    const int count = (int) (3.0 * p.rate / size), last = (int) (0.5 * p.rate / size);
    float tail = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        const auto level = block (size);
        if (k >= count - last)
            tail = juce::jmax (tail, level);
    }
    p.tailLevel = tail;
}

class Script : public juce::Thread
{
public:
    explicit Script (ThreadedHostOptions o)
        : juce::Thread ("host script")
        , options (std::move (o))
        , rng ((juce::int64) options.seed)
    {
    }

    int result = 1;

    void run() override
    {
        result = drive() ? 0 : 1;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

private:
    ThreadedHostOptions options;
    juce::Random rng;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    std::mutex setLock; // the set of instances, as the parameter thread and the script see it
    std::vector<std::unique_ptr<Played>> set;
    std::atomic<bool> moving{true};
    juce::int64 blocksOfGone = 0, nonFiniteOfGone = 0;
    float peakOfGone = 0.0f;
    int made = 0, setups = 0, aheadBlocks = 0, editorsOpened = 0, statesMoved = 0;
    juce::uint32 seeds = 0;

    // Host's message thread: a new instance at its rate, prepared, its audio thread started.
    std::unique_ptr<Played> make (double rate, bool plain, const juce::MemoryBlock* state)
    {
        auto p = std::make_unique<Played>();
        p->rate = rate;
        p->plain = plain;
        juce::String error;
        p->plugin = format.createInstanceFromDescription (*found.getFirst(), rate, 512, error);
        if (p->plugin == nullptr)
        {
            std::cout << "probe: load failed: " << error << std::endl;
            return {};
        }
        p->plugin->enableAllBuses();
        if (state != nullptr)
            p->plugin->setStateInformation (state->getData(), (int) state->getSize());
        p->plugin->prepareToPlay (rate, 512);

        struct Finder : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            IComponent* component = nullptr;
        } finder;
        p->plugin->getExtensions (finder);
        p->component = finder.component;
        if (p->component == nullptr
            || p->component->queryInterface (IAudioProcessor::iid, (void**) &p->processor) != Steinberg::kResultOk)
        {
            std::cout << "probe: no VST3 audio processor" << std::endl;
            return {};
        }
        ++made;
        return p;
    }

    void start (Played& p) { p.audio = std::thread (play, std::ref (p), ++seeds + options.seed * 1000); }

    // Script thread: stops an instance's audio, then the host's thread releases and destroys it.
    bool retire (std::unique_ptr<Played> p)
    {
        p->playing = false;
        int closingSetups = 0;
        if (p->plain)
            onMessageThread ([&]
                             {
                                 // A burst of setups at the block size in force while each closing note-off plays.
                                 Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32,
                                                                    p->allowed.load(), p->rate};
                                 while (! p->pairsDone.load())
                                 {
                                     if (! p->burstWanted.load())
                                     {
                                         std::this_thread::yield();
                                         continue;
                                     }
                                     p->burstRunning = true;
                                     while (p->burstWanted.load())
                                     {
                                         auto copy = setup;
                                         p->processor->setupProcessing (copy);
                                         ++closingSetups;
                                     }
                                     p->burstRunning = false;
                                 }
                             });
        p->audio.join();
        if (p->plain)
            std::cout << "probe: the closing notes met " << closingSetups << " setups" << std::endl;
        blocksOfGone += p->blocks.load();
        nonFiniteOfGone += p->nonFinite.load();
        peakOfGone = juce::jmax (peakOfGone, p->peak.load());
        std::cout << "probe: instance at " << p->rate << " Hz" << (p->plain ? " (notes only)" : "") << ": blocks "
                  << p->blocks.load() << ", silent with notes held " << p->silentWhileHeld.load() << ", peak "
                  << p->peak.load() << ", level after the release " << p->tailLevel << std::endl;
        const bool released = ! p->plain || p->tailLevel < 1.0e-3f;
        if (! released)
            std::cout << "probe: a note stayed held after its note-off, level " << p->tailLevel << std::endl;
        onMessageThread ([&]
                         {
                             p->editor.reset();
                             p->plugin->releaseResources();
                             p.reset();
                         });
        return released;
    }

    // Script thread: waits until every instance has played this many more blocks.
    void playFor (int blocks)
    {
        std::vector<juce::int64> from;
        for (auto& p : set)
            from.push_back (p->blocks.load());
        for (size_t i = 0; i < set.size() && ! threadShouldExit(); ++i)
            while (set[i]->blocks.load() < from[i] + blocks && ! threadShouldExit())
                juce::Thread::sleep (1);
    }

    // Script thread: a new largest block for an instance, set up as a JUCE host does (prepareToPlay on its
    // thread, which the instance's blocks wait for) or as Ardour does (setupProcessing, setActive straight to
    // the plug-in while its audio thread goes on, a cycle at the new size sometimes before its setup).
    void resize (Played& p, int size, bool straight, bool reactivate)
    {
        ++setups;
        if (size < p.allowed.load())
        {
            p.allowed = size;
            const auto from = p.blocks.load();
            while (p.blocks.load() < from + 2)
                juce::Thread::sleep (1);
        }
        else if (straight && rng.nextBool())
        {
            ++aheadBlocks;
            p.ahead = size;
            while (p.ahead.load() != 0)
                juce::Thread::sleep (1);
        }
        onMessageThread ([&]
                         {
                             if (! straight)
                             {
                                 p.plugin->prepareToPlay (p.rate, size);
                                 return;
                             }
                             Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, size,
                                                                p.rate};
                             if (reactivate)
                                 p.component->setActive (false);
                             p.processor->setupProcessing (setup);
                             if (reactivate)
                                 p.component->setActive (true);
                         });
        p.allowed = size;
    }

    // Script thread: the host's thread opens an instance's editor on a window of its own, or closes it.
    void toggleEditor (Played& p)
    {
        onMessageThread ([&]
                         {
                             if (p.editor != nullptr)
                                 p.editor.reset();
                             else
                             {
                                 const int at = 20 * rng.nextInt (10);
                                 p.editor = std::make_unique<EditorWindow> (*p.plugin, juce::Point<int> (at, at));
                                 ++editorsOpened;
                             }
                         });
    }

    int randomSize() { return blockSizes[rng.nextInt ((int) std::size (blockSizes))]; }

    bool drive()
    {
        onMessageThread ([&] { format.findAllTypesForFile (found, options.plugin); });
        if (found.isEmpty())
        {
            std::cout << "probe: no plug-in in " << options.plugin << std::endl;
            return false;
        }

        // Four instances at three rates; the first is played only as a musician plays it.
        const double rates[] = {48000.0, 44100.0, 96000.0, 48000.0};
        for (int i = 0; i < 4; ++i)
        {
            std::unique_ptr<Played> p;
            onMessageThread ([&] { p = make (rates[i], i == 0, nullptr); });
            if (p == nullptr)
                return false;
            start (*p);
            set.push_back (std::move (p));
        }

        // The host's parameter thread: the synthesizer's own parameters of every instance but the first.
        std::thread parameters (
            [this]
            {
                juce::Random r ((juce::int64) options.seed + 77);
                while (moving.load())
                {
                    {
                        const std::lock_guard<std::mutex> lock (setLock);
                        auto& p = *set[(size_t) (1 + r.nextInt ((int) set.size() - 1))];
                        const auto& list = p.plugin->getParameters();
                        if (auto* parameter = list[r.nextInt (juce::jmin (ownParameters, list.size()))])
                            parameter->setValue (r.nextFloat());
                    }
                    juce::Thread::sleep (1);
                }
            });

        bool released = true;
        playFor (options.blocksPerRound);
        for (int round = 0; round < options.rounds && ! threadShouldExit(); ++round)
        {
            const int action = round < 6 ? round : rng.nextInt (6);
            const int which = rng.nextInt ((int) set.size());
            auto& p = *set[(size_t) which];
            // With editors, one is also opened or closed each round, on the host's thread: one open at a time.
            if (options.editors)
            {
                Played* open = nullptr;
                for (auto& q : set)
                    open = q->editor != nullptr ? q.get() : open;
                toggleEditor (open != nullptr ? *open : *set[(size_t) rng.nextInt ((int) set.size())]);
            }
            switch (action)
            {
                case 0: // prepared again for another largest block, as a JUCE host does
                    resize (p, randomSize(), false, false);
                    break;
                case 1: // a burst of setups straight to the first instance while it plays, some with reactivation
                    for (int k = 0; k < 24; ++k)
                        resize (*set.front(), randomSize(), true, k % 3 == 0);
                    break;
                case 2: // a state saved and set on another instance (not the first), then read back at once
                {
                    auto& to = *set[(size_t) (1 + rng.nextInt ((int) set.size() - 1))];
                    onMessageThread ([&]
                                     {
                                         juce::MemoryBlock state, again;
                                         p.plugin->getStateInformation (state);
                                         to.plugin->setStateInformation (state.getData(), (int) state.getSize());
                                         to.plugin->getStateInformation (again);
                                     });
                    ++statesMoved;
                    break;
                }
                case 3: // an instance replaced by a fresh one given its state, as a host reopens a track
                {
                    const int index = 1 + rng.nextInt ((int) set.size() - 1);
                    juce::MemoryBlock state;
                    std::unique_ptr<Played> fresh;
                    onMessageThread ([&]
                                     {
                                         set[(size_t) index]->plugin->getStateInformation (state);
                                         fresh = make (set[(size_t) index]->rate, false, &state);
                                     });
                    if (fresh == nullptr)
                        return false;
                    start (*fresh);
                    std::unique_ptr<Played> old;
                    {
                        const std::lock_guard<std::mutex> lock (setLock);
                        old = std::move (set[(size_t) index]);
                        set[(size_t) index] = std::move (fresh);
                    }
                    released = retire (std::move (old)) && released;
                    break;
                }
                case 4: // the host's thread reads every instance's state, as an autosave does
                    onMessageThread ([&]
                                     {
                                         for (auto& q : set)
                                         {
                                             juce::MemoryBlock state;
                                             q->plugin->getStateInformation (state);
                                         }
                                     });
                    break;
                case 5: // released and prepared again at another rate's largest block
                    onMessageThread ([&] { p.plugin->releaseResources(); });
                    resize (p, randomSize(), false, false);
                    break;
            }
            playFor (options.blocksPerRound);
        }

        moving = false;
        parameters.join();
        const auto silentWhileHeld = set.front()->silentWhileHeld.load();
        while (! set.empty())
        {
            std::unique_ptr<Played> p;
            {
                const std::lock_guard<std::mutex> lock (setLock);
                p = std::move (set.back());
                set.pop_back();
            }
            released = retire (std::move (p)) && released;
        }
        const auto blocks = blocksOfGone, nonFinite = nonFiniteOfGone;
        const auto peak = peakOfGone;
        // Late messages of the plug-in still run after the last instance went.
        for (int i = 0; i < 20; ++i)
            onMessageThread ([] {});

        std::cout << "probe threads: blocks " << blocks << ", non-finite samples " << nonFinite << ", peak " << peak
                  << ", instances made " << made << ", setups " << setups << ", blocks before their setup "
                  << aheadBlocks << ", silent blocks of held notes " << silentWhileHeld << ", states moved "
                  << statesMoved << ", editors opened " << editorsOpened << ", notes released "
                  << (released ? "all" : "not all") << std::endl;
        return nonFinite == 0 && peak > 0.0f && released;
    }
};
} // namespace

int runThreadedHost (const ThreadedHostOptions& options)
{
    Script script (options);
    script.startThread();
    juce::MessageManager::getInstance()->runDispatchLoop();
    script.stopThread (60000);
    return script.result;
}
} // namespace quintara::probe
