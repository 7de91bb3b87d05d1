// The synthesizer's window on a display while a host thread renders twelve held notes in real time:
// a press on a key, a drag on a knob and a click on the main menu arrive through the window's peer as
// the window system delivers them (queued behind whatever the message thread has to do) and must be
// answered within 50 ms: the note reaches the synthesizer, the knob's value moves, the menu opens.

#include "SynthUiSupport.h"
#include "support/LoadFreeClock.h"

#include "editor/AP_Editor.h"
#include "synth/QuintaraSynthAP.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace synthui;

namespace
{
/** A host's audio thread: one 512-sample block every 512 / 48000 s, twelve notes held from the first. */
struct RealTimeHost
{
    explicit RealTimeHost (QuintaraSynthAP& s) : synth (s)
    {
        synth.prepareToPlay (48000.0, 512);
        worker = std::thread ([this] { run(); });
    }
    ~RealTimeHost()
    {
        running = false;
        worker.join();
    }

    void run()
    {
        juce::AudioBuffer<float> b (2, 512);
        juce::MidiBuffer m;
        for (int i = 0; i < 12; ++i)
            m.addEvent (juce::MidiMessage::noteOn (2, 36 + 2 * i, 0.9f), i);
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
            std::chrono::duration<double> (512.0 / 48000.0));
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            b.clear();
            synth.processBlock (b, m);
            m.clear();
            ++blocks;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    QuintaraSynthAP& synth;
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread worker;
};

struct EditorWhilePlaying : public UiTest
{
    EditorWhilePlaying()
        : synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()))
    {
        pumpUntil ([this] { return ! synth->getLoadSaveThread()->isThreadRunning(); }, 10000);
        host = std::make_unique<RealTimeHost> (*synth);
        editor.reset (dynamic_cast<AP_Editor*> (synth->createEditorIfNeeded()));
        editor->setTopLeftPosition (10, 10);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        // The slide-ins finished, the scope and the meters running.
        pumpUntil ([] { return false; }, 1500);
    }

    ~EditorWhilePlaying() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([] { return false; }, 50);
        host.reset();
        synth->editorBeingDeleted (editor.get());
        editor.reset();
        Screen::closeAll();
    }

    QuintaraSynthUI& ui() { return *dynamic_cast<QuintaraSynthUI*> (editor->getContent()); }

    /** Queues a pointer event at a point of target, as the window system would hand it to the window. */
    void post (juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods)
    {
        juce::Component::SafePointer<AP_Editor> window (editor.get());
        const auto inWindow = editor->getLocalPoint (&target, at).toFloat();
        juce::MessageManager::callAsync ([window, inWindow, mods] {
            if (window != nullptr)
                if (auto* peer = window->getPeer())
                    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow, mods,
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        });
    }

    /** Milliseconds from queuing the events until answered() holds, the message loop running; 1000
        when it never does. */
    template <typename Send, typename Answered>
    double answerTime (Send&& send, Answered&& answered)
    {
        const auto start = clock.nowMs();
        send();
        if (! pumpUntil (answered, 1000))
            return 1000.0;
        return clock.nowMs() - start;
    }

    static double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }

    // The answers are given on the message thread (this one): the time it waited for a processor while a busy
    // machine ran other work is not the editor's.
    quintara::test::LoadFreeClock clock;
    std::unique_ptr<QuintaraSynthAP> synth;
    std::unique_ptr<RealTimeHost> host;
    std::unique_ptr<AP_Editor> editor;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build runs this test for memory errors: its instrumented code is several times
    // slower, so the time it may take is scaled with it.
    static constexpr double limitMs = 150.0;
#else
    static constexpr double limitMs = 50.0;
#endif
    // The median of five tries: a busy moment of a loaded machine is not the editor's answer.
    static constexpr int tries = 5;
};
} // namespace

TEST_F (EditorWhilePlaying, AKeyAKnobAndTheMenuAnswerWithinFiftyMilliseconds)
{
    ASSERT_GT (host->blocks.load(), 20) << "the host thread renders";
    const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);

    auto& keyboard = *ui().keyboard;
    std::vector<double> keyTimes, knobTimes, menuTimes;
    for (int i = 0; i < tries; ++i)
    {
        const int note = std::array<int, 5> {60, 62, 64, 65, 67}[(size_t) i];
        const auto key = keyboard.getWhiteNotePos (note).getCentre().withY (keyboard.getHeight() - 4);
        keyTimes.push_back (answerTime ([&] { post (keyboard, key, down); },
                                        [&] { return synth->keyboardState.isNoteOnForChannels (0xffff, note); }));
        post (keyboard, key, {});
        pumpUntil ([&] { return ! synth->keyboardState.isNoteOnForChannels (0xffff, note); }, 1000);
    }

    // The first knob the default view shows (an oscillator's).
    auto* shown = findShownKnob (ui());
    ASSERT_NE (shown, nullptr);
    auto& knob = *shown;
    auto* param = knob.getMidiParam();
    for (int i = 0; i < tries; ++i)
    {
        const auto centre = knob.getLocalBounds().getCentre();
        const auto before = param->getValue();
        // Up moves a knob up, down moves it down: each try goes the other way from the last.
        const auto to = centre.translated (0, i % 2 == 0 ? -40 : 40);
        post (knob, centre, down);
        pumpUntil ([&] { return knob.isMouseButtonDown(); }, 1000);
        knobTimes.push_back (answerTime ([&] { post (knob, to, down); }, [&] { return param->getValue() != before; }));
        post (knob, to, {});
        pumpUntil ([] { return false; }, 20);
    }

    // The menu opens inside the click's own handling; the time is taken there (onClick runs after
    // the button's listeners, the frame that opens the menu among them), since whatever the message
    // loop does next (the new window's first paint, a scope frame) comes after the answer.
    double openedAt = 0.0;
    auto& menu = editor->getLayout().menuButton;
    ASSERT_EQ (menu.onClick, nullptr);
    menu.onClick = [&] {
        if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
            openedAt = clock.nowMs();
    };
    for (int i = 0; i < tries; ++i)
    {
        const auto centre = menu.getLocalBounds().getCentre();
        // A button answers its release: the time runs from the release.
        post (menu, centre, down);
        pumpUntil ([&] { return menu.isDown(); }, 1000);
        openedAt = 0.0;
        const auto start = clock.nowMs();
        post (menu, centre, {});
        menuTimes.push_back (pumpUntil ([&] { return openedAt > 0.0; }, 1000) ? openedAt - start : 1000.0);
        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 1000);
        pumpUntil ([] { return false; }, 20);
    }

    menu.onClick = nullptr;
    EXPECT_LE (median (keyTimes), limitMs) << "key";
    EXPECT_LE (median (knobTimes), limitMs) << "knob";
    EXPECT_LE (median (menuTimes), limitMs) << "menu";
    std::cout << "answers (median ms): key " << median (keyTimes) << ", knob " << median (knobTimes) << ", menu "
              << median (menuTimes) << std::endl;
}
