// A small host for the built plug-in, run as a child process by the synthesizer's tests: it loads
// the VST3 through JUCE's VST3PluginFormat as a JUCE-based host does, with the message loop on the
// main thread and the audio on a thread of its own, and plays, saves, restores and destroys a set of
// instances. A fault of the plug-in ends this process, which is what the test looks for.
//
//   quintara_host_probe --plugin PATH --state FILE [--instances N] [--seconds S] [--no-display]
//   quintara_host_probe --plugin PATH --editors
//   quintara_host_probe --plugin PATH --host-edit
//   quintara_host_probe --plugin PATH --threads [--rounds N] [--blocks N] [--seed N] [--with-editors] [--no-display]
//
// --state names the synthesizer's own state (as its getStateInformation gives it) that every
// instance restores, as a host restores a saved session. The last line printed is
// "probe finished: ..." with what was measured; the exit code is 0 when all went as a host expects.
//
// --editors opens the editors of two instances on windows of the host, the second over part of the
// first, then closes the second editor and removes its instance: the first editor's window must get
// its events still and paint again where the second one lay (the screen is read back).
//
// --threads drives instances from every thread a Linux DAW calls a plug-in from, at once (ThreadedHost.h),
// in a temporary home of its own: CI runs it straight from ctest, also under the sanitizers.

#include <juce_audio_processors/juce_audio_processors.h>

#include "../ScreenGrab.h"
#include "../TestEnvironment.h"
#include "HostCalls.h"
#include "ScreenWatch.h"
#include "ThreadedHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

namespace
{
using quintara::probe::EditorWindow;
using quintara::probe::onMessageThread;

struct Options
{
    juce::String plugin;
    juce::File state;
    int instances = 20;
    double seconds = 2.0;
    bool noDisplay = false;
    bool editors = false;
    bool hostEdit = false;
    bool threads = false;
    quintara::probe::ThreadedHostOptions threaded;
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const juce::String next (i + 1 < argc ? argv[i + 1] : "");
        if (a == "--plugin")
            o.plugin = next, ++i;
        else if (a == "--state")
            o.state = juce::File (next), ++i;
        else if (a == "--instances")
            o.instances = next.getIntValue(), ++i;
        else if (a == "--seconds")
            o.seconds = next.getDoubleValue(), ++i;
        else if (a == "--no-display")
            o.noDisplay = true;
        else if (a == "--editors")
            o.editors = true;
        else if (a == "--host-edit")
            o.editors = o.hostEdit = true;
        else if (a == "--threads")
            o.threads = true;
        else if (a == "--rounds")
            o.threaded.rounds = next.getIntValue(), ++i;
        else if (a == "--blocks")
            o.threaded.blocksPerRound = next.getIntValue(), ++i;
        else if (a == "--seed")
            o.threaded.seed = (juce::uint32) next.getLargeIntValue(), ++i;
        else if (a == "--with-editors")
            o.threaded.editors = true;
    }
    return o;
}

/** A host's VST3 state wraps the plug-in's own bytes ("IComponent", base64) in XML. */
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    juce::MemoryBlock out;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* c = xml->getChildByName ("IComponent"))
        {
            c->deleteAllTextElements();
            c->addTextElement (component.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (*xml, out);
        }
    return out;
}

/** Plays, saves, restores and destroys the instances; runs on its own thread, which is the audio
    thread for the blocks, and hands everything a host does on its message thread to the main one. */
class Scenario : public juce::Thread
{
public:
    explicit Scenario (Options o)
        : juce::Thread ("probe audio")
        , options (std::move (o))
    {
    }

    int result = 1;

    void run() override
    {
        result = (options.hostEdit ? hostEdit() : options.editors ? editors() : play()) ? 0 : 1;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

private:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    Options options;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances, restored;
    juce::int64 blocksPlayed = 0;
    juce::int64 badSamples = 0;
    float peak = 0.0f;

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        onMessageThread ([&]
                         {
                             juce::String error;
                             instance = format.createInstanceFromDescription (*found.getFirst(), rate, blockSize, error);
                             if (instance != nullptr)
                             {
                                 instance->enableAllBuses();
                                 instance->prepareToPlay (rate, blockSize);
                             }
                             else
                                 std::cout << "probe: load failed: " << error << std::endl;
                         });
        return instance;
    }

    /** Blocks of every instance in the set, at most as fast as real time; notes per block index. */
    void render (std::vector<std::unique_ptr<juce::AudioPluginInstance>>& set, double seconds,
                 const std::function<void (int, juce::MidiBuffer&)>& notes)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const int count = (int) std::ceil (seconds * rate / blockSize);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (int k = 0; k < count && ! threadShouldExit(); ++k)
        {
            for (auto& instance : set)
            {
                buffer.clear();
                midi.clear();
                if (notes)
                    notes (k, midi);
                instance->processBlock (buffer, midi);
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float x = buffer.getSample (ch, i);
                        if (! std::isfinite (x))
                            ++badSamples;
                        else
                            peak = juce::jmax (peak, std::abs (x));
                    }
                ++blocksPlayed;
            }
            const auto due = start + (k + 1) * 1000.0 * blockSize / rate;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                juce::Thread::sleep ((int) (due - now));
        }
    }

    static void chord (int k, juce::MidiBuffer& midi)
    {
        if (k == 0)
            for (int note : {48, 55, 60, 64})
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        if (k == 100)
            for (int note : {48, 55, 60, 64})
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    }

    bool findPlugin()
    {
        onMessageThread ([&] { format.findAllTypesForFile (found, options.plugin); });
        if (found.isEmpty())
            std::cout << "probe: no plug-in in " << options.plugin << std::endl;
        return ! found.isEmpty();
    }

    /** The screen where a window lies, read back. */
    static std::vector<std::uint32_t> grab (juce::Rectangle<int> area)
    {
        return quintara::probe::grabScreen (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    }

    static double sameShare (const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
    {
        if (a.empty() || a.size() != b.size())
            return 0.0;
        size_t same = 0;
        for (size_t i = 0; i < a.size(); ++i)
            same += a[i] == b[i] ? 1u : 0u;
        return (double) same / (double) a.size();
    }

    /** Waits until an area of the screen shows a picture that stays (an editor drawn and settled). */
    std::vector<std::uint32_t> settledPicture (juce::Rectangle<int> area, double seconds)
    {
        auto last = grab (area);
        for (int i = 0; i < (int) (seconds * 5); ++i)
        {
            juce::Thread::sleep (200);
            auto now = grab (area);
            if (sameShare (now, last) > 0.999 && std::set<std::uint32_t> (now.begin(), now.end()).size() > 50)
                return now;
            last = std::move (now);
        }
        return {};
    }

    bool editors()
    {
        if (! findPlugin())
            return false;
        auto first = load(), second = load();
        if (first == nullptr || second == nullptr)
            return false;

        std::unique_ptr<EditorWindow> firstWindow, secondWindow;
        juce::Rectangle<int> area;
        onMessageThread ([&]
                         {
                             firstWindow = std::make_unique<EditorWindow> (*first, juce::Point<int> (0, 0));
                             area = firstWindow->window.getScreenBounds();
                         });
        if (firstWindow->editor == nullptr)
            return false;
        const auto before = settledPicture (area, 20.0);
        if (before.empty())
        {
            std::cout << "probe: the first editor never showed a settled picture" << std::endl;
            return false;
        }

        // The second editor over most of the first, then closed, and its instance removed.
        onMessageThread ([&]
                         {
                             const auto at = area.getPosition() + juce::Point<int> (area.getWidth() / 4, area.getHeight() / 4);
                             secondWindow = std::make_unique<EditorWindow> (*second, at);
                         });
        // The part of the screen it takes shows the first editor's settled picture until the second has painted
        // (a slow machine, a sanitizer build): it counts as shown once the first's picture is no longer all there.
        double covered = 1.0;
        for (int i = 0; i < 200 && covered >= 0.9; ++i)
        {
            juce::Thread::sleep (100);
            covered = sameShare (grab (area), before);
        }
        settledPicture (secondWindow->window.getScreenBounds(), 20.0);
        covered = sameShare (grab (area), before);
        onMessageThread ([&] { secondWindow.reset(); });
        onMessageThread ([&]
                         {
                             second->releaseResources();
                             second.reset();
                         });

        // The first editor paints again where the second lay: given as long as the second had to show, since a
        // machine busy with other work may hold both back alike.
        double repainted = 0.0;
        for (int i = 0; i < 200 && repainted < 0.9; ++i)
        {
            juce::Thread::sleep (100);
            repainted = sameShare (grab (area), before);
        }
        onMessageThread ([&]
                         {
                             firstWindow.reset();
                             first->releaseResources();
                             first.reset();
                         });
        juce::Thread::sleep (500);
        onMessageThread ([] {});

        std::cout << "probe editors: first editor's picture while covered " << covered << ", after the second was removed "
                  << repainted << std::endl;
        return covered < 0.9 && repainted >= 0.9;
    }

    static size_t differing (const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
    {
        if (a.size() != b.size())
            return a.size() + b.size();
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            n += a[i] != b[i] ? 1u : 0u;
        return n;
    }

    bool hostEdit()
    {
        if (! findPlugin())
            return false;
        auto instance = load();
        if (instance == nullptr)
            return false;
        juce::AudioProcessorParameter* tone = nullptr;
        for (auto* p : instance->getParameters())
            if (p->getName (100) == "OSC1 Tone")
                tone = p;
        if (tone == nullptr)
        {
            std::cout << "probe: no parameter \"OSC1 Tone\"" << std::endl;
            return false;
        }

        std::unique_ptr<EditorWindow> window;
        juce::Rectangle<int> area;
        onMessageThread ([&]
                         {
                             window = std::make_unique<EditorWindow> (*instance, juce::Point<int> (0, 0));
                             area = window->window.getScreenBounds();
                         });
        if (window->editor == nullptr || settledPicture (area, 20.0).empty())
        {
            std::cout << "probe: the editor never showed a settled picture" << std::endl;
            onMessageThread ([&]
                             {
                                 window.reset();
                                 instance.reset();
                             });
            return false;
        }
        // Playing, with nothing to play: what shows that audio runs has shown, and the editor's clock rests between
        // changes, as it does between a musician's edits. The parts that keep moving while it plays (a modulator's
        // display) are marked and left out of the comparison.
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> set;
        set.push_back (std::move (instance));
        render (set, 2.0, {});
        auto rested = grab (area);
        std::vector<bool> moving (rested.size(), false);
        for (int i = 0; i < 6; ++i)
        {
            render (set, 0.5, {});
            auto now = grab (area);
            for (size_t k = 0; k < now.size() && k < rested.size(); ++k)
                if (now[k] != rested[k])
                    moving[k] = true;
            rested = std::move (now);
        }
        auto changedOutsideMoving = [&] (const std::vector<std::uint32_t>& now)
        {
            size_t n = 0;
            for (size_t k = 0; k < now.size() && k < rested.size(); ++k)
                n += now[k] != rested[k] && ! moving[k] ? 1u : 0u;
            return n;
        };
        const auto stillParts = (size_t) std::count (moving.begin(), moving.end(), false);

        // Set on this thread, which goes on playing blocks: the plug-in takes it on its audio thread.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        tone->setValueNotifyingHost (1.0f);
        size_t changed = 0;
        double shownAfter = -1.0;
        // Up to four seconds of playing: a loaded machine may hold the editor's clock back for a while, and
        // the time it took is printed.
        for (int i = 0; i < 160 && changed < 100; ++i)
        {
            render (set, 0.025, {});
            changed = changedOutsideMoving (grab (area));
            if (changed >= 100)
                shownAfter = juce::Time::getMillisecondCounterHiRes() - start;
        }
        const auto value = tone->getValue();
        onMessageThread ([&]
                         {
                             window.reset();
                             set.front()->releaseResources();
                             set.clear();
                         });
        juce::Thread::sleep (300);
        onMessageThread ([] {});
        std::cout << "probe host edit: value " << value << ", " << changed << " of " << stillParts
                  << " still pixels changed, shown after " << shownAfter << " ms" << std::endl;
        return value == 1.0f && changed >= 100;
    }

    bool play()
    {
        if (! findPlugin())
            return false;
        juce::MemoryBlock session;
        if (! options.state.loadFileAsData (session) || session.isEmpty())
        {
            std::cout << "probe: no state in " << options.state.getFullPathName() << std::endl;
            return false;
        }

        // Loaded, then their first blocks with nothing to play: each asks for its default preset.
        for (int i = 0; i < options.instances; ++i)
            if (auto instance = load())
                instances.push_back (std::move (instance));
        if ((int) instances.size() != options.instances)
            return false;
        render (instances, 0.5, {});

        // The session is restored (three effects in the chain's slots), then the notes play.
        onMessageThread ([&]
                         {
                             for (auto& instance : instances)
                             {
                                 juce::MemoryBlock hostState;
                                 instance->getStateInformation (hostState);
                                 const auto withSession = withComponentState (hostState, session);
                                 instance->setStateInformation (withSession.getData(), (int) withSession.getSize());
                             }
                         });
        render (instances, options.seconds, chord);

        // Saved and restored into fresh instances, which play on.
        std::vector<juce::MemoryBlock> saved;
        onMessageThread ([&]
                         {
                             for (auto& instance : instances)
                             {
                                 saved.emplace_back();
                                 instance->getStateInformation (saved.back());
                             }
                         });
        for (size_t i = 0; i < instances.size(); ++i)
            if (auto fresh = load())
            {
                onMessageThread ([&] { fresh->setStateInformation (saved[i].getData(), (int) saved[i].getSize()); });
                restored.push_back (std::move (fresh));
            }
        if (restored.size() != instances.size())
            return false;
        render (restored, 0.5, chord);
        render (instances, 0.1, {});

        // Destroyed as a host closes a session; late messages of the plug-in still run.
        onMessageThread ([&]
                         {
                             for (auto* set : {&instances, &restored})
                             {
                                 for (auto& instance : *set)
                                     instance->releaseResources();
                                 set->clear();
                             }
                         });
        juce::Thread::sleep (1500);
        onMessageThread ([] {});

        std::cout << "probe: blocks " << blocksPlayed << ", non-finite samples " << badSamples << ", peak " << peak
                  << std::endl;
        return badSamples == 0 && peak > 0.0f;
    }
};
} // namespace

int main (int argc, char** argv)
{
    auto options = parse (argc, argv);
    if (options.noDisplay)
        ::unsetenv ("DISPLAY");

    if (options.threads)
    {
        options.threaded.plugin = options.plugin;
        options.threaded.editors = options.threaded.editors && ! options.noDisplay
                                   && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
        quintara::test::installTemporaryHome();
        int result = 1;
        {
            juce::ScopedJuceInitialiser_GUI juce;
            if (options.threaded.editors)
                quintara::probe::ignoreXErrors();
            result = quintara::probe::runThreadedHost (options.threaded);
        }
        quintara::test::removeTemporaryHome();
        std::cout << "probe finished: result " << result << std::endl;
        return result;
    }

    int result = 1;
    int shown = -1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        if (options.editors)
            quintara::probe::ignoreXErrors();
        quintara::probe::ScreenWatch watch;
        const bool watching = ! options.noDisplay && watch.start();

        Scenario scenario (options);
        scenario.startThread();
        juce::MessageManager::getInstance()->runDispatchLoop();
        scenario.stopThread (10000);

        if (watching)
        {
            watch.stop();
            shown = watch.mostShown();
        }
        result = scenario.result;
    }

    std::cout << "probe finished: result " << result << ", windows shown " << shown << std::endl;
    // Editors are windows shown on purpose.
    return result == 0 && (shown <= 0 || options.editors) ? 0 : 1;
}
