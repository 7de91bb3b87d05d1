// Two instances of the synthesizer in one process, each with its editor open, as a host shows them: what one
// window sets and what one instance receives stays that instance's. Link mode switched on in one window leaves
// the other window's knobs to be dragged, and the MIDI-learn list of each window shows the messages its own
// instance received, also when both play at once on two threads.

#include "SynthUiSupport.h"

#include "editor/AP_Editor.h"
#include "synth/QuintaraSynthAP.h"
#include "ui/MidiLearnerUI.h"

using namespace synthui;

namespace
{
struct Instance
{
    Instance() : synth (makeSynth()) { synth->prepareToPlay (48000.0, 256); }
    ~Instance() { closeEditor(); }

    void openEditor (juce::Point<int> at)
    {
        editor.reset (dynamic_cast<AP_Editor*> (synth->createEditorIfNeeded()));
        editor->setTopLeftPosition (at);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        synth->editorBeingDeleted (editor.get());
        editor.reset();
    }

    /** Drags a shown knob of the window 40 pixels; whether its parameter moved. */
    bool dragMovesAKnob()
    {
        auto* knob = findShownKnob (*editor);
        EXPECT_NE (knob, nullptr);
        if (knob == nullptr)
            return false;
        auto* param = knob->getMidiParam();
        const float before = param->getValue();
        const auto centre = knob->getLocalBounds().getCentre();
        const auto to = centre.translated (0, before > 0.5f ? 40 : -40);
        const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);
        pointerThroughWindow (*knob, centre, {});
        pointerThroughWindow (*knob, centre, down);
        pointerThroughWindow (*knob, to, down);
        pointerThroughWindow (*knob, to, {});
        const bool moved = std::abs (param->getValue() - before) > 0.01f;
        param->setValueNotifyingHost (before);
        pumpUntil ([] { return false; }, 50);
        return moved;
    }

    std::unique_ptr<QuintaraSynthAP> synth;
    std::unique_ptr<AP_Editor> editor;
};

struct InstancesOwnTheirState : public UiTest
{
    ~InstancesOwnTheirState() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpUntil ([] { return false; }, 50);
        Screen::closeAll();
    }
};
} // namespace

TEST_F (InstancesOwnTheirState, LinkModeInOneWindowLeavesTheOtherWindowsKnobsToBeDragged)
{
    Instance first, second;
    first.openEditor ({40, 40});
    second.openEditor ({700, 40});
    ASSERT_TRUE (first.dragMovesAKnob());
    ASSERT_TRUE (second.dragMovesAKnob());

    // As the first window's "link" toggle of a modulator sets it: the next press on a knob there links the knob.
    auto mod = first.synth->getMod (0);
    ASSERT_NE (mod, nullptr);
    auto& link = first.synth->linkState;
    link.linkTarget = mod.get();
    link.linkMode = true;

    EXPECT_TRUE (second.dragMovesAKnob()) << "the other window's link mode took this window's knob";
    EXPECT_TRUE (link.linkMode) << "a press in the other window ended this window's link mode";
    EXPECT_EQ (link.linkTarget.get(), mod.get());

    // The first window's own knob is linked by the press, which ends link mode there.
    first.dragMovesAKnob();
    EXPECT_FALSE (link.linkMode) << "a press on this window's knob did not link it";
    EXPECT_TRUE (second.dragMovesAKnob());
}

TEST_F (InstancesOwnTheirState, EachWindowsLearnListShowsTheMidiItsInstanceReceived)
{
    Instance first, second;
    first.openEditor ({40, 40});
    second.openEditor ({700, 40});

    // Both play at once, each on its own audio thread, each on a channel of its own.
    auto play = [] (QuintaraSynthAP& synth, int channel)
    {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer m;
        for (int k = 0; k < 300; ++k)
        {
            b.clear();
            m.clear();
            for (int i = 0; i < 8; ++i)
                m.addEvent (juce::MidiMessage::controllerEvent (channel, 20 + i, (k + i) % 128), 8 * i);
            synth.processBlock (b, m);
        }
    };
    std::thread a ([&] { play (*first.synth, 3); });
    std::thread b ([&] { play (*second.synth, 9); });
    a.join();
    b.join();

    for (auto* instance : {&first, &second})
    {
        const int channel = instance == &first ? 3 : 9;
        SCOPED_TRACE ("the window of the instance played on channel " + juce::String (channel));
        // The list as the window's knob panel shows it, found through the window it is in.
        MidiMonitor monitor;
        instance->editor->addChildComponent (monitor);
        for (int row = 0; row < MySharedData::recentMidiSize; ++row)
        {
            const auto m = monitor.entryAtRow (row);
            EXPECT_TRUE (m.isController()) << row;
            EXPECT_EQ (m.getChannel(), channel) << row;
        }
        // The newest entry is the last message of the last block.
        EXPECT_EQ (monitor.entryAtRow (0).getControllerNumber(), 27);
        EXPECT_EQ (monitor.entryAtRow (0).getControllerValue(), (299 + 7) % 128);
        instance->editor->removeChildComponent (&monitor);
    }
}
