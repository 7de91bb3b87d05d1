// What the synthesizer's editor costs the message thread while it sits on a display beside a running
// processor: the editor made through the plug-in entry (default patch, default size) is put on the desktop
// in an opaque window, as a host shows it; a host thread feeds the processor 512-sample blocks at 48 kHz in
// real time, and the message loop runs for a few seconds. Reports the message thread's CPU time per second
// of wall time ("msgCPU%", 100 = one core busy), the host thread's ("audioCPU%"), the whole process's
// ("processCPU%") and how often JUCE's timer thread and the message thread woke a second ("timerWakes/s",
// "msgWakes/s", the loop run as an app's, asleep until an event comes) for: no audio fed at
// all, nothing played, one held note, a chord of three, twelve held notes, and with the Delay, Reverb and
// Compressor editors open in their own windows (nothing played and twelve notes). Without the display's timing: the time to paint the window over the scope's visible parts
// (scopeFrame) and the time of one tick of the refresh clock while one or twelve notes play (oneNoteTick,
// twelveNotesTick); and the message thread's CPU time for a tick with the window's paint of what it asked
// for while the chord of the Standalone's computer keys sounds (chordFrame: per tick of a 60 Hz clock, so
// sixty of them make a second, and apart for the ticks at which the scope drew a frame and the others; with
// the allocations by operator new of those ticks per frame of the scope, and all calls into the heap per
// tick).
//
// Needs a display: run it under xvfb-run. Runs with a private temporary HOME.

#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "host/pluginManager.h"
#include "synth/QuintaraSynthAP.h"
#include "web/API_Adaptor.h"

#include "effects/dynamics_eq/Compressor.h"
#include "effects/modulation_time/Delay.h"
#include "effects/modulation_time/Reverb.h"
#include "editor/SynthOscScope.h"
#include "ui/RefreshClock.h"

#include "AllocationCounter.h"

#include "OfflineRun.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <time.h>

namespace juce
{
// The message loop's own step (an app's loop calls it): sleeps until an event comes, then dispatches it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

void installXErrorHandler();
void takeDisplayEvents();

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;
constexpr int settleMs = 1500;
constexpr int measureMs = 5000;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

double wallSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** How often a thread has gone to sleep to be woken again (its voluntary context switches; the others are a
    busy machine taking the core away), read from its status under /proc: a thread that wakes only when
    something changes on screen sleeps a few times a second. */
double wakeUpsIn (const juce::File& status)
{
    double n = 0.0;
    for (const auto& line : juce::StringArray::fromLines (status.loadFileAsString()))
        if (line.startsWith ("voluntary_ctxt_switches"))
            n += line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    return n;
}

/** The wake-ups of the first thread of this process whose name starts with that name. */
double threadWakeUps (const juce::String& name)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().startsWith (name))
            return wakeUpsIn (task.getChildFile ("status"));
    return 0.0;
}

/** A host's audio thread: one block every 512 / 48000 s, with the wanted number of notes held. */
class HostThread
{
public:
    explicit HostThread (juce::AudioProcessor& p) : processor (p)
    {
        thread = std::thread ([this] { run(); });
    }

    ~HostThread()
    {
        running = false;
        thread.join();
    }

    std::atomic<int> wantedNotes{0};
    std::atomic<double> cpuSeconds{0.0};

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        int held = 0;
        const auto period = std::chrono::duration<double> ((double) blockSize / hostRate);
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            midi.clear();
            const int wanted = wantedNotes.load();
            for (; held < wanted; ++held)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * held, (juce::uint8) 100), held);
            for (; held > wanted; --held)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + 3 * (held - 1)), 0);
            buffer.clear();
            processor.processBlock (buffer, midi);
            cpuSeconds = threadCpuSeconds();
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<bool> running{true};
    std::thread thread;
};

/** How often the calling thread has gone to sleep to be woken again (see threadWakeUps). */
double ownWakeUps() { return wakeUpsIn (juce::File ("/proc/thread-self/status")); }

/** Runs the message loop as an app's does for ms: asleep until an event comes (runDispatchLoopUntil looks every
    millisecond instead, which would wake the thread a thousand times a second and be counted). */
void runLikeAnApp (int ms)
{
    bool done = false;
    juce::Timer::callAfterDelay (ms, [&done] { done = true; });
    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);
}

void pump (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

/** Waits until the processor has no patch load pending or running: one that loads renders silence. */
void waitForPatch (QuintaraSynthAP& synth)
{
    for (int i = 0; i < 500 && (synth.isLoading() || synth.getLoadSaveThread()->isThreadRunning()); ++i)
        pump (10);
}

/** The window a host shows an editor in, on the desktop: opaque and filled, as the Standalone's and
    the VST3 wrapper's are, so that the window paints its repaints over what it showed (a see-through
    window clears each area first, at a cost no host's window pays). */
struct HostWindow : juce::Component
{
    HostWindow (juce::Component& editor, int styleFlags)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        editor.setTopLeftPosition (0, 0);
        setBounds (20, 20, editor.getWidth(), editor.getHeight());
        addToDesktop (styleFlags);
        setVisible (true);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void childBoundsChanged (juce::Component* child) override { setSize (child->getWidth(), child->getHeight()); }
};

enum class Feed
{
    none,
    blocks
};

void editorOnDisplay (benchmark::State& state, Feed feed, int notes, bool effectWindows)
{
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    while (synth->getLoadSaveThread()->isThreadRunning())
        pump (10);
    synth->prepareToPlay (hostRate, blockSize);

    if (effectWindows)
        if (auto* chain = synth->getEffectsHost())
            for (auto type : {DelayProcessor::typeNumber, ReverbProcessor::typeNumber, CompressorProcessor::internalType})
                chain->loadEffect (InternalPlugin::CreatePluginInstance (type));

    std::unique_ptr<juce::AudioProcessorEditor> editor (synth->createEditorIfNeeded());
    auto window = std::make_unique<HostWindow> (*editor, juce::ComponentPeer::windowHasTitleBar
                                                             | juce::ComponentPeer::windowAppearsOnTaskbar);

    if (effectWindows)
        if (auto* chain = synth->getEffectsHost())
            for (int i = 0; i < chain->getNumSlots(); ++i)
                if (auto* fx = chain->getPlugin (i))
                    PluginWindow::getWindowFor (fx, false);

    std::unique_ptr<HostThread> host;
    if (feed == Feed::blocks)
    {
        // Audio runs before a key goes down, as in a host or the Standalone: the processor's first
        // blocks ask for its default patch, which loads (and silences what plays) meanwhile.
        host = std::make_unique<HostThread> (*synth);
        pump (settleMs);
        waitForPatch (*synth);
        host->wantedNotes = notes;
    }

    pump (settleMs);

    double messageCpu = 0.0, audioCpu = 0.0, processCpu = 0.0, timerWakes = 0.0, messageWakes = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const auto cpu0 = threadCpuSeconds(), process0 = processCpuSeconds();
        const auto audio0 = host != nullptr ? host->cpuSeconds.load() : 0.0;
        const auto timerWakes0 = threadWakeUps ("JUCE Timer"), messageWakes0 = ownWakeUps();
        const auto wall0 = wallSeconds();
        runLikeAnApp (measureMs);
        messageCpu += threadCpuSeconds() - cpu0;
        processCpu += processCpuSeconds() - process0;
        audioCpu += host != nullptr ? host->cpuSeconds.load() - audio0 : 0.0;
        timerWakes += threadWakeUps ("JUCE Timer") - timerWakes0;
        messageWakes += ownWakeUps() - messageWakes0;
        wall += wallSeconds() - wall0;
        state.SetIterationTime (wallSeconds() - wall0);
    }

    host.reset();
    PluginWindow::closeAllCurrentlyOpenWindows();
    window.reset();
    synth->editorBeingDeleted (editor.get());
    editor.reset();
    pump (100);

    state.counters["msgCPU%"] = 100.0 * messageCpu / wall;
    state.counters["audioCPU%"] = 100.0 * audioCpu / wall;
    // Every thread of the process (the bound a musician's idle app is held to), and how often JUCE's timer
    // thread and the message thread woke per second: at rest, only when something on screen changes.
    state.counters["processCPU%"] = 100.0 * processCpu / wall;
    state.counters["timerWakes/s"] = timerWakes / wall;
    state.counters["msgWakes/s"] = messageWakes / wall;
}

template <typename T>
T* findDescendant (juce::Component& c)
{
    for (auto* child : c.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (child))
            return t;
        if (auto* t = findDescendant<T> (*child))
            return t;
    }
    return nullptr;
}

/** A prepared synthesizer with its editor in a window of its own. */
struct SynthOnDisplay
{
    SynthOnDisplay()
        : synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()))
    {
        while (synth->getLoadSaveThread()->isThreadRunning())
            pump (10);
        synth->prepareToPlay (hostRate, blockSize);
        editor.reset (synth->createEditorIfNeeded());
        window = std::make_unique<HostWindow> (*editor, juce::ComponentPeer::windowHasTitleBar);
    }
    ~SynthOnDisplay()
    {
        window.reset();
        synth->editorBeingDeleted (editor.get());
        editor.reset();
        pump (100);
    }

    std::unique_ptr<QuintaraSynthAP> synth;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
};

/** One frame of the oscilloscope as the window paints it while a note plays: the editor drawn into
    the parts of the scope that can be seen (background, scope, the panels in front, the sheen).
    Reports the time per frame. */
void scopeFrame (benchmark::State& state)
{
    SynthOnDisplay shown;
    auto& synth = shown.synth;
    auto& editor = shown.editor;
    {
        HostThread host (*synth);
        host.wantedNotes = 1;
        pump (settleMs);
    }
    pump (100);

    auto* scope = findDescendant<SynthOscScope> (*editor);
    juce::RectangleList<int> parts;
    if (scope != nullptr)
        for (auto r : scope->getExposedArea())
            parts.add (editor->getLocalArea (scope, r));
    if (parts.isEmpty())
    {
        state.SkipWithError ("the scope shows no part");
        return;
    }

    // A window's backing image on X11 holds alpha: the frame is painted into the same kind.
    juce::Image frame (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::LowLevelGraphicsSoftwareRenderer renderer (frame, {}, parts);
        juce::Graphics g (renderer);
        editor->paintEntireComponent (g, true);
    }
    state.counters["parts"] = (double) parts.getNumRectangles();
    state.counters["pixels"] = (double) [&] { int n = 0; for (auto r : parts) n += r.getWidth() * r.getHeight(); return n; }();
}

/** The message thread's work at one tick of the refresh clock while notes play, without the
    display's timing in it: the synthesizer renders a frame's worth of blocks, then the clock ticks
    and every view on display takes its new data (the scope draws its frame). The window's paint of
    what the tick asked for is scopeFrame's. */
void clockTick (benchmark::State& state, int notes)
{
    SynthOnDisplay shown;
    auto& synth = shown.synth;
    pump (settleMs);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < notes; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * i, (juce::uint8) 100), i);
    auto& clock = RefreshClock::getInstance();
    // Views draw at most 40 frames a second: each tick waits out its share of a second first.
    const auto frame = [&]
    {
        for (int i = 0; i < 3; ++i)
        {
            buffer.clear();
            synth->processBlock (buffer, midi);
            midi.clear();
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (26));
        const auto start = wallSeconds();
        clock.tickNow();
        return wallSeconds() - start;
    };
    for (int i = 0; i < 60; ++i)
        frame();
    for (auto _ : state)
        state.SetIterationTime (frame());
}

/** A whole frame of the message thread while a chord of three notes sounds: the synthesizer renders
    a frame's worth of blocks, the clock ticks, and the window paints at once what the tick asked
    for. Reports the message thread's CPU time per frame and the frames the scope drew a second
    (at the clock's rate of ticks). */
void chordFrame (benchmark::State& state)
{
    SynthOnDisplay shown;
    auto& synth = shown.synth;
    pump (settleMs);
    auto* peer = shown.editor->getPeer();
    auto* scope = findDescendant<SynthOscScope> (*shown.editor);
    if (peer == nullptr || scope == nullptr)
    {
        state.SkipWithError ("the editor is not on the display");
        return;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Audio runs before the chord, as in the Standalone: the first blocks ask for the default patch,
    // which loads on the message thread and silences what plays meanwhile.
    for (int i = 0; i < 20; ++i)
    {
        buffer.clear();
        synth->processBlock (buffer, midi);
        pump (10);
    }
    waitForPatch (*synth);
    // The chord the Standalone's computer keys a, d and g play (C5, E5, G5): its trace climbs and
    // falls across many rows in every column, as the scope draws it while a musician tries the keys.
    for (const int note : {72, 76, 79})
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    auto& clock = RefreshClock::getInstance();
    // A tick of a 60 Hz clock: the views keep their own rates against the clock's time.
    int owed = 0;
    const auto tick = [&]
    {
        // A sixtieth of a second of audio at 48 kHz (800 samples), in blocks of 512.
        for (owed += (int) hostRate / 60; owed >= blockSize; owed -= blockSize)
        {
            buffer.clear();
            synth->processBlock (buffer, midi);
            midi.clear();
        }
        std::this_thread::sleep_for (std::chrono::microseconds (16667));
        // The display's answers to the last paint, as the message loop would take them between two
        // ticks: until the window hears that its last image reached the screen, it paints nothing.
        takeDisplayEvents();
        const auto cpu0 = threadCpuSeconds();
        {
            benchAlloc::CountAllocations counted;
            clock.tickNow();
            peer->performAnyPendingRepaintsNow();
        }
        return threadCpuSeconds() - cpu0;
    };
    for (int i = 0; i < 120; ++i)
        tick();
    const int framesBefore = scope->framesDrawn;
    const long allocationsBefore = benchAlloc::allocations.load();
    const long heapCallsBefore = benchAlloc::heapCalls.load();
    int ticks = 0, scopeTicks = 0;
    double scopeSeconds = 0.0, otherSeconds = 0.0;
    for (auto _ : state)
    {
        const int framesAtTick = scope->framesDrawn;
        const double seconds = tick();
        state.SetIterationTime (seconds);
        ++ticks;
        // A tick at which the scope drew a frame, apart from the others: what a frame costs beyond
        // the views that tick at every refresh.
        if (scope->framesDrawn != framesAtTick)
        {
            ++scopeTicks;
            scopeSeconds += seconds;
        }
        else
        {
            otherSeconds += seconds;
        }
    }
    state.counters["usPerScopeTick"] = 1.0e6 * scopeSeconds / (double) juce::jmax (1, scopeTicks);
    state.counters["usPerOtherTick"] = 1.0e6 * otherSeconds / (double) juce::jmax (1, ticks - scopeTicks);
    state.counters["scopeFps"] = 60.0 * (double) (scope->framesDrawn - framesBefore) / (double) juce::jmax (1, ticks);
    state.counters["allocsPerScopeFrame"] = (double) (benchAlloc::allocations.load() - allocationsBefore)
                                            / (double) juce::jmax (1, scope->framesDrawn - framesBefore);
    // With malloc and realloc: JUCE's containers (rectangle lists, paths, gradients) grow through them.
    state.counters["heapCallsPerTick"] = (double) (benchAlloc::heapCalls.load() - heapCallsBefore)
                                         / (double) juce::jmax (1, ticks);
}

void oneNoteTick (benchmark::State& s) { clockTick (s, 1); }
void twelveNotesTick (benchmark::State& s) { clockTick (s, 12); }

void noAudio (benchmark::State& s) { editorOnDisplay (s, Feed::none, 0, false); }
void nothingPlayed (benchmark::State& s) { editorOnDisplay (s, Feed::blocks, 0, false); }
void oneNote (benchmark::State& s) { editorOnDisplay (s, Feed::blocks, 1, false); }
void twelveNotes (benchmark::State& s) { editorOnDisplay (s, Feed::blocks, 12, false); }
void chordHeld (benchmark::State& s) { editorOnDisplay (s, Feed::blocks, 3, false); }
void effectWindowsNothingPlayed (benchmark::State& s) { editorOnDisplay (s, Feed::blocks, 0, true); }
void effectWindowsTwelveNotes (benchmark::State& s) { editorOnDisplay (s, Feed::blocks, 12, true); }
} // namespace

BENCHMARK (noAudio)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (nothingPlayed)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (oneNote)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (twelveNotes)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (chordHeld)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (effectWindowsNothingPlayed)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (effectWindowsTwelveNotes)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (scopeFrame)->Unit (benchmark::kMicrosecond);
BENCHMARK (oneNoteTick)->Iterations (200)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (twelveNotesTick)->Iterations (200)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (chordFrame)->Iterations (600)->UseManualTime()->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    installXErrorHandler();
    return runBenchmarksOffline (argc, argv, "editor_load_home");
}

// Kept at the end: Xlib's macros (None, Bool) clash with names above.
#include <X11/Xlib.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <sys/socket.h>

namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

// Without a window manager (Xvfb) some window operations raise X errors that would end the process.
void installXErrorHandler() { XSetErrorHandler (ignoreXErrors); }

// Runs the message loop's handler for the display connection only (not the message queue's, which
// would run timers outside the measured tick). The display's is the socket with an address at the
// other end; the message queue's is an unnamed socket pair.
void takeDisplayEvents()
{
    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof (peer);
        if (getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &length) == 0 && length > sizeof (sa_family_t))
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }
}
