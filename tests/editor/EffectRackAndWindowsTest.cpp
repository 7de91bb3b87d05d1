// Every effect the picker offers, loaded into the synthesizer's rack and opened in its own window,
// as a musician meets it: each rack knob is captioned with the name of the parameter it moves (not
// with an internal id, a value or nothing), every control lies inside its panel and clear of the
// others, and the window's controls stand inside their views without covering another control or
// a graph. Both are saved as PNGs for a person to look at.

#include "ui/UiTestSupport.h"

#include <map>
#include <typeindex>

#include "content/PresetBrowser.h"
#include "content/PresetPanel.h"
#include "editor/AP_Editor.h"
#include "editor/EffectsRack.h"
#include "editor/QuintaraSynthUI.h"
#include "editor/Screen.h"
#include "effects/character/SablewickUI.h"
#include "effects/dynamics_eq/CompressorGraphs.h"
#include "content/PresetFiles.h"
#include "shared/globals.h"
#include "effects/modulation_time/Tremolo.h"
#include "host/EffectHost.h"
#include "host/GainProcessor.h"
#include "host/InternalPlugin.h"
#include "host/pluginManager.h"
#include "shared/WindowOwnership.h"
#include "ui/SettingsWindow.h"
#include "support/StandInService.h"
#include "support/TextFit.h"
#include "ui/Style.h"
#include "synth/SynthTestSupport.h"
#include "web/API_Adaptor.h"

using namespace uitest;
using quintara::test::findCutTexts;
using quintara::test::findOverlaps;

namespace
{
void settle (int ms = 30)
{
    pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
    pumpUntil ([] { return false; }, ms);
}

bool isControl (const juce::Component& c)
{
    return dynamic_cast<const juce::Slider*> (&c) != nullptr || dynamic_cast<const VM_Slider*> (&c) != nullptr
           || dynamic_cast<const juce::Button*> (&c) != nullptr || dynamic_cast<const juce::ComboBox*> (&c) != nullptr;
}

bool takesClicks (const juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return self;
}

/** Controls reaching out of their parent, and controls lying over another control or a view that
    takes the mouse (a graph): what the user can neither see whole nor reach. */
void collectPlacementFaults (juce::Component& parent, juce::Component& root, juce::StringArray& faults)
{
    const auto shown = [] (juce::Component* c) { return c->isVisible() && c->getWidth() > 0 && c->getHeight() > 0; };
    for (auto* child : parent.getChildren())
    {
        if (! shown (child))
            continue;
        const auto where = quintara::test::textfit::pathOf (*child, root);
        if (isControl (*child) && ! parent.getLocalBounds().contains (child->getBounds()))
            faults.add (where + " reaches out of its parent " + child->getBounds().toString() + " in "
                        + parent.getLocalBounds().toString());
        collectPlacementFaults (*child, root, faults);
    }

    const auto& children = parent.getChildren();
    for (int i = 0; i < children.size(); ++i)
        for (int j = i + 1; j < children.size(); ++j)
        {
            auto* a = children[i];
            auto* b = children[j];
            if (! shown (a) || ! shown (b) || ! (isControl (*a) || isControl (*b)))
                continue;
            const bool counts = (isControl (*a) && isControl (*b)) || (isControl (*a) && takesClicks (*b))
                                || (isControl (*b) && takesClicks (*a));
            const auto common = a->getBounds().getIntersection (b->getBounds());
            if (counts && common.getWidth() >= 2 && common.getHeight() >= 2)
                faults.add (quintara::test::textfit::pathOf (*a, root) + " and " + quintara::test::textfit::pathOf (*b, root)
                            + " overlap by " + juce::String (common.getWidth()) + " x " + juce::String (common.getHeight()));
        }
}

template <typename Type>
Type* findChild (juce::Component& c)
{
    if (auto* found = dynamic_cast<Type*> (&c))
        return found;
    for (auto* child : c.getChildren())
        if (auto* found = findChild<Type> (*child))
            return found;
    return nullptr;
}

/** The processor's own parameter that a handle moves (the one sharing its value), or null. */
MidiParam* parameterMovedBy (InternalPlugin& fx, MidiParam& handle)
{
    for (int k = 0; k < fx.getNumParams(); ++k)
        if (auto* p = fx.getControlParameter (k); p != nullptr && p->getParam() == handle.getParam())
            return p;
    return nullptr;
}

void collectKnobs (juce::Component& c, juce::Array<VM_Slider*>& knobs)
{
    for (auto* child : c.getChildren())
    {
        if (! child->isVisible() || child->getWidth() <= 0 || child->getHeight() <= 0)
            continue;
        if (auto* knob = dynamic_cast<VM_Slider*> (child))
            knobs.add (knob);
        collectKnobs (*child, knobs);
    }
}

/** What each effect's rack knobs say, in order: the parameters' names, a graphic equaliser's bands by
    the frequency they centre on, and no switch in a knob's place. */
const std::map<juce::String, juce::StringArray>& expectedRackCaptions()
{
    static const std::map<juce::String, juce::StringArray> captions{
        {"AutoFilter", {"Mix", "Freq", "Res", "Gain"}},
        {"BitCrusher", {"Mix", "Noise", "Bits", "Rate Redux"}},
        {"Chorus", {"Mix", "Freq", "Delay", "Depth"}},
        {"Compressor", {"Mix", "Pre", "Threshold", "Ratio"}},
        {"Delay", {"Wet", "Dry", "Mix 1", "Feedback 1"}},
        {"Dozozo Zeziziz", {"Thru", "Wet", "Length", "Repeats"}},
        {"Flanger", {"Mix", "Depth", "Feedback", "Freq"}},
        {"Gain", {"Gain"}},
        {"Graphic Equalizer", {"Mix", "Q", "21 Hz", "25 Hz"}},
        {"Limiter", {"Threshold", "Attack", "Release"}},
        {"Multi Band EQ", {"Mix", "Low", "Mid", "Mid Hi"}},
        {"Reverb", {"Mix", "PreDelay", "Size", "Damping"}},
        {"RingMod", {"Mix", "Freq", "Skew", "Phase"}},
        {"Sablewick", {"Mix", "Push", "PreDelay", "Hi"}},
        {"Stereoizer", {"Mix", "Width", "Min Freq", "Max Freq"}},
        {"Stutter", {"Mix", "Size", "Window", "Freq"}},
        {"Tremolo", {"Mix", "Depth", "Freq", "Skew"}},
        {"Varnis EQ", {"Mix", "Post Gain", "Freq 1", "Gain 1"}},
        {"Vibrato", {"Mix", "Delay", "Depth", "Freq"}},
        {"Vovizezuz 5", {"Mix", "Pre Gain", "Fatten", "Dist B"}},
        {"Zidarer", {"Mix", "Q", "21 Hz", "25 Hz"}},
    };
    return captions;
}

/** An effect made by a test through the factory: its windows and pop-ups close before any part of it
    goes, as in a chain (their views point into it), also when a failed assertion leaves the test early. */
using Effect = std::unique_ptr<InternalPlugin>;

struct RackAndWindows : public UiTest
{
    ~RackAndWindows() override
    {
        PluginWindow::closeAllCurrentlyOpenWindows();
        Screen::closeAll();
    }
};
} // namespace

TEST_F (RackAndWindows, EveryEffectsRackKnobsAreNamedAfterTheirParametersAndItsPanelAndWindowKeepTheirControlsApart)
{
    auto synth = synthtest::makeSynth();
    synth->prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (synth->createEditorIfNeeded());
    auto* frame = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (frame, nullptr);
    auto* ui = dynamic_cast<QuintaraSynthUI*> (frame->getContent());
    ASSERT_NE (ui, nullptr);
    auto* rack = ui->effectsPanel.rack.get();
    ASSERT_NE (rack, nullptr);
    settle();
    ASSERT_FALSE (rack->panels.isEmpty());
    auto& panel = *rack->panels[0];
    auto slot = synth->getEffectsHost()->getSlot (0);
    ASSERT_NE (slot, nullptr);

    // The empty slot first: its knobs read "-" and are dimmed, apart and whole.
    saveSnapshot (panel, "RackPanel_empty");
    for (auto* s : panel.sliders)
        if (s->isVisible())
        {
            EXPECT_EQ (s->label.getText(), "-");
            EXPECT_LT (s->getAlpha(), 0.5f) << "an empty slot's knobs do not look like live ones";
        }
    for (const auto& cut : findCutTexts (panel))
        ADD_FAILURE() << "empty slot: " << cut;

    juce::KnownPluginList picker;
    MySharedData::AddNativePlugs (&picker);
    ASSERT_EQ (picker.getTypes().size(), 21);

    std::map<juce::String, juce::StringArray> rackCaptions;
    for (auto effect : picker.getTypes())
    {
        const auto name = effect.name.removeCharacters (" ");
        SCOPED_TRACE (effect.name.toStdString());
        slot->loadPlugin (effect, false);
        // The slot holds the effect before until it takes the request: wait for the one asked for.
        ASSERT_TRUE (pumpUntil ([&] { return slot->isLoaded() && slot->getPluginEffect()->getUID() == effect.uniqueId
                                             && panel.hasEffect(); }, 5000));
        auto* fx = slot->getPluginEffect()->getInternalEffect();
        ASSERT_NE (fx, nullptr);
        // Past the time a knob shows its value after a change.
        settle (1300);
        // A knob shows its value for a while after a change (loading changes them all), then its name again.
        // The while is counted in the message thread's polls, which come further apart on a busy machine.
        EXPECT_TRUE (pumpUntil ([&]
                                {
                                    for (auto* s : panel.sliders)
                                        if (s->isVisible() && s->label.getText() != s->label.caption)
                                            return false;
                                    return true;
                                },
                                20000))
            << "the knobs keep showing values";

        // The rack panel.
        EXPECT_EQ (panel.getLayout(), EffectPanel::Layout::sliders);
        int knobs = 0;
        for (auto* s : panel.sliders)
        {
            if (! s->isVisible())
                continue;
            ++knobs;
            auto* handle = s->getMidiParam();
            ASSERT_NE (handle, nullptr);
            auto* moved = parameterMovedBy (*fx, *handle);
            if (moved == nullptr)
            {
                ADD_FAILURE() << "knob " << knobs << " (" << s->label.caption << ") moves none of the effect's parameters";
                continue;
            }
            EXPECT_NE (moved->getParam(), fx->enabledParam.getParam()) << "the enable button is the on/off switch";
            EXPECT_FALSE (moved->isBoolean()) << "knob " << knobs << " (" << s->label.caption << ") is a switch";
            rackCaptions[effect.name].add (s->label.caption);
            EXPECT_EQ (s->label.caption, moved->getName (100)) << "knob " << knobs;
            EXPECT_EQ (s->label.getText(), s->label.caption) << "knob " << knobs << " shows a value, not its name";
            EXPECT_GT (s->getAlpha(), 0.9f);
        }
        EXPECT_GE (knobs, 1);
        juce::StringArray faults;
        collectPlacementFaults (panel, panel, faults);
        for (const auto& f : faults)
            ADD_FAILURE() << "rack: " << f;
        for (const auto& cut : findCutTexts (panel))
            ADD_FAILURE() << "rack: " << cut;
        for (const auto& overlap : findOverlaps (panel))
            ADD_FAILURE() << "rack: " << overlap;
        saveSnapshot (panel, "RackPanel_" + name);

        // Switched off, it looks so.
        slot->getPluginEffect()->enabled.setParamValue (0.0f);
        settle();
        EXPECT_TRUE (panel.isSwitchedOff());
        for (auto* s : panel.sliders)
            if (s->isVisible())
            {
                EXPECT_LT (s->getAlpha(), 0.5f);
            }
        if (effect.name == "Compressor")
            saveSnapshot (panel, "RackPanel_" + name + "_off");
        slot->getPluginEffect()->enabled.setParamValue (1.0f);

        // The window its view button opens, at the size it opens.
        auto* window = PluginWindow::getWindowFor (fx, false);
        ASSERT_NE (window, nullptr);
        auto* content = window->getContentComponent();
        ASSERT_NE (content, nullptr);
        settle (300);
        faults.clear();
        collectPlacementFaults (*content, *content, faults);
        for (const auto& f : faults)
            ADD_FAILURE() << "window: " << f;
        for (const auto& cut : findCutTexts (*content))
            ADD_FAILURE() << "window: " << cut;
        // A letter is no caption (a "Q" is the quality every filter user knows).
        juce::Array<VM_Slider*> windowKnobs;
        collectKnobs (*content, windowKnobs);
        for (auto* knob : windowKnobs)
            if (! knob->isButtonMode() && knob->label.isVisible() && knob->label.caption.length() == 1
                && juce::CharacterFunctions::isLetter (knob->label.caption[0]) && knob->label.caption != "Q")
                ADD_FAILURE() << "window knob " << knob->label.caption << " on " << knob->getMidiParam()->getName (100);
        // A knob being turned says what it is set to: its value with its unit, where its caption was. Once the
        // turn is over the caption comes back.
        int captioned = 0, turned = 0;
        for (auto* knob : windowKnobs)
        {
            auto* param = knob->getMidiParam();
            if (knob->isButtonMode() || ! knob->isShowing() || ! knob->label.isVisible() || param == nullptr
                || ! param->isEnabled() || knob->getWidth() < 8 || knob->getHeight() < 8)
                continue;
            ++captioned;
            const auto before = param->getValue();
            const juce::Point<float> centre ((float) knob->getWidth() / 2.0f, (float) knob->getHeight() / 2.0f);
            knob->mouseDown (quintara::test::mouseEventAt (*knob, centre, centre));
            const auto to = centre + juce::Point<float> (before > 0.5f ? -60.0f : 60.0f, before > 0.5f ? 60.0f : -60.0f);
            knob->mouseDrag (quintara::test::mouseEventAt (*knob, to, centre));
            settle (30);
            const auto shown = knob->label.getText();
            if (param->getValue() != before)
            {
                ++turned;
                EXPECT_EQ (shown, knob->label.getCurrentValueString()) << name << ": " << param->getName (100) << " shows " << shown;
                EXPECT_NE (shown, knob->label.caption) << name << ": " << param->getName (100);
                if (name == "Delay" && turned == 1)
                    saveSnapshot (*content, "EffectWindow_Delay_turning");
            }
            knob->mouseUp (quintara::test::mouseEventAt (*knob, to, centre));
            param->beginChangeGesture();
            param->setValueNotifyingHost (before);
            param->endChangeGesture();
        }
        // (The equaliser and the Limiter show their values on their graphs' axes instead.)
        if (captioned > 0)
        {
            EXPECT_GT (turned, 0) << name << ": no knob of its window turns";
        }
        if (auto* history = findChild<CompHistGraph> (*content))
        {
            // One dB scale down the graph's strip: the level's, with no second column in the gain's colour.
            const auto strip = render (*history).getClippedImage ({0, 0, 20, history->getHeight()});
            const auto gainLabels = history->findColour (StyleSheet::highlightColourId).withMultipliedBrightness (1.2f);
            int inGainColour = 0;
            for (int y = 0; y < strip.getHeight(); ++y)
                for (int x = 0; x < strip.getWidth(); ++x)
                {
                    const auto c = strip.getPixelAt (x, y);
                    inGainColour += std::abs (c.getRed() - gainLabels.getRed()) + std::abs (c.getGreen() - gainLabels.getGreen())
                                            + std::abs (c.getBlue() - gainLabels.getBlue()) < 40;
                }
            EXPECT_EQ (inGainColour, 0) << "a second scale in the gain's colour";
        }
        if (auto* reverb = findChild<SablewickUI> (*content))
        {
            // Without an impulse it passes only its dry part: the window says why, and what to do.
            EXPECT_TRUE (pumpUntil ([&] { return reverb->isShowingNoImpulse(); }, 2500));
            settle();
        }
        saveSnapshot (*content, "EffectWindow_" + name);
        if (auto* reverb = findChild<SablewickUI> (*content))
        {
            // With the library open beside it, the message stays whole and clear of the library.
            reverb->browserButton.triggerClick();
            EXPECT_TRUE (pumpUntil ([&] { return reverb->browser.isVisible(); }, 2000));
            settle (300);
            const auto box = reverb->getNoImpulseBox();
            EXPECT_FALSE (box.intersects (reverb->browser.getBounds())) << box.toString();
            EXPECT_TRUE (reverb->getLocalBounds().contains (box));
            EXPECT_TRUE (juce::Font (18.0f).getStringWidth (SablewickUI::noImpulseText) <= box.getWidth() - 8 || box.getHeight() >= 60)
                << "the message does not fit " << box.toString();
            // Out of reach of the store, the library says so without covering a pack's tile.
            if (reverb->browser.offlineDots() > 0)
            {
                juce::Array<SearchCols::PackColumn::PackItem*> tiles;
                std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
                {
                    for (auto* child : c.getChildren())
                    {
                        if (auto* tile = dynamic_cast<SearchCols::PackColumn::PackItem*> (child); tile != nullptr && tile->isShowing())
                            tiles.add (tile);
                        collect (*child);
                    }
                };
                collect (reverb->browser);
                EXPECT_FALSE (tiles.isEmpty());
                for (auto* tile : tiles)
                    EXPECT_FALSE (reverb->browser.getLocalArea (tile, tile->getLocalBounds()).intersects (reverb->browser.offlineBox()))
                        << "the offline box covers a tile";
            }
            saveSnapshot (*content, "EffectWindow_" + name + "_library");
            // Drawn once, the box moves its dots by itself for as long as the store stays out of reach.
            if (reverb->browser.shownDots > 0)
            {
                const auto first = reverb->browser.shownDots;
                EXPECT_TRUE (pumpUntil ([&] { return reverb->browser.shownDots != first && reverb->browser.offlineDots() > 0; }, 2000))
                    << "the offline box's dots stand still";
            }
        }
        PluginWindow::closeCurrentlyOpenWindowsFor (fx);
        Screen::closeAllOf (fx);
    }

    for (const auto& [effect, captions] : rackCaptions)
    {
        const auto expected = expectedRackCaptions().find (effect);
        EXPECT_TRUE (expected != expectedRackCaptions().end() && expected->second == captions)
            << effect << ": " << captions.joinIntoString (" | ");
    }

    slot->removePlugin();
    synth->editorBeingDeleted (editor.get());
    editor.reset();
}

TEST_F (RackAndWindows, EffectWindowsOpenCascadedFromTheEditorAsOrdinaryWindows)
{
    const juce::Rectangle<int> screen (0, 0, 1920, 1080), size (0, 0, 600, 400), editorArea (100, 80, 1000, 700);

    // Each new window a step further from the editor's corner, none on another.
    juce::Array<juce::Point<int>> places;
    for (int open = 0; open < 3; ++open)
        places.add (PluginWindow::cascadePosition (editorArea, open, size, screen));
    EXPECT_EQ (places[0], juce::Point<int> (130, 110));
    EXPECT_EQ (places[1], juce::Point<int> (160, 140));
    EXPECT_EQ (places[2], juce::Point<int> (190, 170));

    // Never off the screen, and centred on it with no editor to start from.
    const auto nearEdge = PluginWindow::cascadePosition ({1500, 900, 400, 150}, 0, size, screen);
    EXPECT_TRUE (screen.contains (size.withPosition (nearEdge))) << nearEdge.toString();
    EXPECT_EQ (PluginWindow::cascadePosition ({}, 0, size, screen), juce::Point<int> (690, 370));

    // Two effects' windows opened from an editor on the desktop.
    juce::DocumentWindow editorWindow ("Editor", juce::Colours::black, 0, true);
    editorWindow.setBounds (200, 150, 800, 600);
    editorWindow.setVisible (true);
    Effect a (InternalPlugin::CreatePluginInstance (43)), b (InternalPlugin::CreatePluginInstance (40));
    ASSERT_TRUE (a != nullptr && b != nullptr);
    auto* first = PluginWindow::getWindowFor (a.get(), false);
    auto* second = PluginWindow::getWindowFor (b.get(), false);
    ASSERT_TRUE (first != nullptr && second != nullptr);
    settle();
    EXPECT_NE (first->getScreenPosition(), second->getScreenPosition()) << "stacked at one spot";
    EXPECT_FALSE (first->isAlwaysOnTop());
    EXPECT_TRUE (first->isUsingNativeTitleBar());
    // The window manager keeps them above the editor they came from (a click on it does not bury them).
    for (auto* w : {first, second})
        EXPECT_EQ (WindowOwnership::getTransientFor (*w), editorWindow.getPeer()->getNativeHandle());

    // With no window manager to place it (this display has none: openbox's placing is tried with the
    // Standalone), a new window stands where it was opened and is the user's to move at once.
    const auto placed = second->getBounds();
    PluginWindow::closeCurrentlyOpenWindowsFor (b.get());
    auto* third = PluginWindow::getWindowFor (b.get(), false);
    ASSERT_NE (third, nullptr);
    EXPECT_EQ (third->getBounds(), placed);
    EXPECT_FALSE (third->isAwaitingPlacement());
    third->setTopLeftPosition (40, 50);
    settle (600);
    EXPECT_EQ (third->getPosition(), juce::Point<int> (40, 50));
    PluginWindow::closeAllCurrentlyOpenWindows();
}

// A window opened from a slot's column of the rack opens beside that column, not over it, inside the
// screen's free area, wherever the column stands and however wide the window is; a second one from the
// same place does not land on the first.
TEST_F (RackAndWindows, EffectWindowsOpenBesideTheColumnThatOpenedThem)
{
    const juce::Rectangle<int> work (0, 0, 1366, 740);
    struct Case
    {
        const char* where;
        juce::Rectangle<int> column, window;
    };
    for (const auto& c : {Case{"column on the right, wide window", {1100, 150, 70, 330}, {0, 0, 758, 429}},
                          Case{"column on the left", {40, 150, 70, 330}, {0, 0, 727, 553}},
                          Case{"column in the middle", {600, 100, 70, 330}, {0, 0, 500, 300}},
                          Case{"window wider than both sides", {500, 50, 400, 200}, {0, 0, 700, 400}}})
    {
        const auto placed = WindowOwnership::besideOpener (c.column, c.window, work);
        EXPECT_TRUE (work.contains (placed)) << c.where << ": " << placed.toString();
        EXPECT_FALSE (placed.intersects (c.column)) << c.where << ": " << placed.toString();
        EXPECT_EQ (placed.getWidth(), c.window.getWidth()) << c.where;
    }

    // Kept clear of the rack the column stands in and of the windows already open, wherever the screen has room
    // for that; where it has none, still beside the column and inside the screen.
    const juce::Rectangle<int> rack (700, 150, 600, 330);
    struct Crowd
    {
        const char* where;
        juce::Rectangle<int> work, window;
        std::vector<juce::Rectangle<int>> open;
        bool room;
    };
    for (const auto& c : {Crowd{"nothing open", {0, 0, 1920, 1080}, {0, 0, 500, 400}, {}, true},
                          Crowd{"a wide window open", {0, 0, 1920, 1080}, {0, 0, 758, 429}, {juce::Rectangle<int> (1304, 150, 600, 429)}, true},
                          Crowd{"two open", {0, 0, 1920, 1080}, {0, 0, 600, 300}, {juce::Rectangle<int> (1304, 150, 600, 429), juce::Rectangle<int> (1304, 583, 600, 300)}, true},
                          Crowd{"a small screen", {0, 0, 1366, 768}, {0, 0, 727, 553}, {juce::Rectangle<int> (0, 0, 700, 500)}, false}})
    {
        juce::Array<juce::Rectangle<int>> keepClear {rack};
        for (auto r : c.open)
            keepClear.add (r);
        const juce::Rectangle<int> column (rack.getX(), rack.getY(), 70, rack.getHeight());
        const auto placed = WindowOwnership::besideOpener (column, c.window, c.work, keepClear);
        EXPECT_TRUE (c.work.contains (placed)) << c.where << ": " << placed.toString();
        EXPECT_EQ (placed.getWidth(), c.window.getWidth()) << c.where;
        if (! c.room)
            continue;
        for (auto k : keepClear)
            EXPECT_FALSE (placed.intersects (k)) << c.where << ": " << placed.toString() << " over " << k.toString();
    }

    // A window larger than the screen is made to fit it, and one reaching past an edge moves inside.
    EXPECT_EQ (WindowOwnership::keptOnScreen ({443, 0, 570, 782}, {0, 0, 1366, 768}), juce::Rectangle<int> (443, 0, 570, 768));
    EXPECT_EQ (WindowOwnership::keptOnScreen ({900, 114, 1321, 935}, {0, 0, 1600, 1000}), juce::Rectangle<int> (279, 65, 1321, 935));

    juce::DocumentWindow editorWindow ("Editor", juce::Colours::black, 0, true);
    editorWindow.setBounds (100, 80, 1094, 700);
    editorWindow.setVisible (true);
    juce::Component column;
    editorWindow.setContentNonOwned (&column, false);
    juce::Component button;
    column.addAndMakeVisible (button);
    button.setBounds (column.getWidth() - 80, 100, 70, 330);
    Effect a (InternalPlugin::CreatePluginInstance (43)), b (InternalPlugin::CreatePluginInstance (40));
    ASSERT_TRUE (a != nullptr && b != nullptr);
    auto* first = PluginWindow::getWindowFor (a.get(), false, &button);
    auto* second = PluginWindow::getWindowFor (b.get(), false, &button);
    ASSERT_TRUE (first != nullptr && second != nullptr);
    settle();
    const auto screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect (button.getScreenBounds())->userArea;
    for (auto* w : {first, second})
    {
        EXPECT_FALSE (w->getScreenBounds().intersects (button.getScreenBounds())) << w->getScreenBounds().toString();
        EXPECT_TRUE (screen.contains (w->getScreenBounds())) << w->getScreenBounds().toString();
        EXPECT_EQ (WindowOwnership::getTransientFor (*w), editorWindow.getPeer()->getNativeHandle());
    }
    EXPECT_NE (first->getScreenPosition(), second->getScreenPosition()) << "stacked at one spot";
    PluginWindow::closeAllCurrentlyOpenWindows();
    editorWindow.clearContentComponent();
}

// Where a window stands is asked of the window system itself: an effect window judges by it whether the window
// manager has put it in its place, and what the window was last told can be older than a move made since (the
// manager's placing, reaching the window late on a busy machine).
TEST_F (RackAndWindows, AWindowsPlaceOnScreenIsTheWindowSystemsNotWhatTheWindowWasLastTold)
{
    juce::DocumentWindow window ("Effect", juce::Colours::black, 0, true);
    window.setBounds (200, 150, 300, 200);
    window.setVisible (true);
    settle();
    ASSERT_NE (window.getPeer(), nullptr);
    EXPECT_EQ (WindowOwnership::placeOnScreen (window), std::optional<juce::Point<int>> (juce::Point<int> (200, 150)));

    // Moved by another client of the display, the window not yet told (no message handled in between).
    juce::ChildProcess mover;
    ASSERT_TRUE (mover.start (juce::StringArray {"xdotool", "windowmove",
                                                 juce::String ((juce::int64) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle()),
                                                 "420", "260"}))
        << "xdotool is missing: scripts/common.sh installs it";
    mover.waitForProcessToFinish (20000);
    std::optional<juce::Point<int>> standing;
    for (int i = 0; i < 200 && standing != std::optional<juce::Point<int>> (juce::Point<int> (420, 260)); ++i)
    {
        standing = WindowOwnership::placeOnScreen (window);
        juce::Thread::sleep (20);
    }
    EXPECT_EQ (standing, std::optional<juce::Point<int>> (juce::Point<int> (420, 260)));
    EXPECT_EQ (window.getPosition(), juce::Point<int> (200, 150)) << "the window was told: the test shows nothing";
    window.setVisible (false);
}

// The preset browser opened from an effect's window, smaller than the browser, is readable: not shrunk
// to fit over that window but a window of its own beside it at its own size, kept above it; asked for
// again, the same browser comes to the front rather than a second one.
TEST_F (RackAndWindows, ThePresetBrowserOfAnEffectsWindowIsReadable)
{
    API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
    Effect fx (InternalPlugin::CreatePluginInstance (43));
    ASSERT_NE (fx, nullptr);
    auto* window = PluginWindow::getWindowFor (fx.get(), false);
    ASSERT_NE (window, nullptr);
    settle();
    auto* frame = findChild<AP_Editor> (*window);
    ASSERT_NE (frame, nullptr);

    for (int ask = 0; ask < 2; ++ask)
    {
        frame->getLayout().browseButton.triggerClick();
        settle (200);
    }
    ASSERT_EQ (SettingsWindow::openSettingsWindows.size(), 1) << "one browser, on the desktop";
    juce::Component::SafePointer<SettingsWindow> browser (SettingsWindow::openSettingsWindows.getFirst());
    EXPECT_TRUE (browser->getTitle().endsWith ("Presets")) << browser->getTitle();
    EXPECT_TRUE (browser->isOnDesktop());
    EXPECT_TRUE (browser->getTransform().isIdentity()) << "at its own size";
    EXPECT_FALSE (browser->getScreenBounds().intersects (window->getScreenBounds()))
        << browser->getScreenBounds().toString() << " over " << window->getScreenBounds().toString();
    EXPECT_EQ (WindowOwnership::getTransientFor (*browser), window->getPeer()->getNativeHandle());
    for (auto* s : Screen::getOpenScreens())
        EXPECT_TRUE (s->isClosing() || s->getContent() == nullptr) << "no second browser in an overlay";
    saveSnapshot (*browser, "PresetBrowserOfAnEffectsWindow");

    // Escape closes it.
    browser->grabKeyboardFocus();
    browser->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (pumpUntil ([&] { return browser == nullptr; }, 5000));
    PluginWindow::closeCurrentlyOpenWindowsFor (fx.get());
    API_Adaptor::setServiceAddress ({});
}

// Out of reach of the store, an effect's window steps with < and > through the presets it has (the default built
// into the plug-in and one of the user's own), and its library lists both, not only its "Offline" notice.
TEST_F (RackAndWindows, OfflineAnEffectsWindowStepsThroughItsShippedAndOwnPresetsAndItsLibraryListsThem)
{
    API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
    std::unique_ptr<InternalPlugin> fx (InternalPlugin::CreatePluginInstance (TremoloProcessor::typeNumber));
    ASSERT_NE (fx, nullptr);
    auto& depth = *fx->params[TremoloProcessor::depthIndex];
    {
        // The user's own preset, as a save of another Tremolo writes it.
        std::unique_ptr<InternalPlugin> other (InternalPlugin::CreatePluginInstance (TremoloProcessor::typeNumber));
        other->loadsDefaultPreset = false;
        other->params[TremoloProcessor::depthIndex]->setParamValue (40.0f);
        juce::MemoryBlock state;
        other->getStateInformation (state);
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", "Wobble", nullptr).setProperty ("product_name", fx->getName(), nullptr);
        preset.setProperty ("product_version", MySharedData::getCurrentProductVersion(), nullptr);
        preset.setProperty ("state", PresetFiles::encodeState (state), nullptr);
        preset.appendChild (juce::ValueTree ("asset"), nullptr);
        const auto file = userPresetsFolder.get().getChildFile (fx->getName() + "/User/Wobble.fx");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (preset.createXml()->toString()));
    }
    // As a chain slot starts it.
    fx->loadDefaultPreset();
    ASSERT_TRUE (pumpUntil ([&] { return fx->getCurrentPresetName() == "Default" && ! fx->isLoading(); }, 10000));
    EXPECT_FLOAT_EQ (depth.getParamValue(), 90.0f);

    auto* window = PluginWindow::getWindowFor (fx.get(), false);
    ASSERT_NE (window, nullptr);
    settle();
    auto* frame = findChild<AP_Editor> (*window);
    ASSERT_NE (frame, nullptr);
    auto& layout = frame->getLayout();
    const auto stepTo = [&] (juce::Button& button, const juce::String& name, float expectedDepth)
    {
        SCOPED_TRACE ((button.getButtonText() + " to " + name).toStdString());
        button.triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return fx->getCurrentPresetName() == name && ! fx->isLoading(); }, 10000))
            << fx->getCurrentPresetName();
        EXPECT_FLOAT_EQ (depth.getParamValue(), expectedDepth);
    };
    stepTo (layout.nextButton, "Wobble", 40.0f);
    stepTo (layout.nextButton, "Default", 90.0f);
    stepTo (layout.prevButton, "Wobble", 40.0f);
    stepTo (layout.prevButton, "Default", 90.0f);

    layout.browseButton.triggerClick();
    settle (200);
    ASSERT_EQ (SettingsWindow::openSettingsWindows.size(), 1);
    auto* browser = findChild<PresetBrowserLayout> (*SettingsWindow::openSettingsWindows.getFirst());
    ASSERT_NE (browser, nullptr);
    auto& panel = browser->searchLayout;
    const auto listed = [&] (const juce::String& pack)
    {
        juce::StringArray names;
        const juce::ScopedLock sl (searchLock);
        for (const auto& item : panel.results.getChildWithName ("packs").getChildWithProperty ("name", pack).getChildWithName ("presets"))
            names.add (item["name"].toString());
        return names;
    };
    EXPECT_TRUE (pumpUntil ([&] { return listed ("Core").contains ("Default") && listed ("User").contains ("Wobble") && panel.offlineDots() > 0; },
                            15000))
        << "Core: " << listed ("Core").joinIntoString ("|") << "; User: " << listed ("User").joinIntoString ("|") << "; offline "
        << panel.offlineDots();
    settle (300);
    saveSnapshot (*SettingsWindow::openSettingsWindows.getFirst(), "PresetBrowserOffline_Tremolo");
    PluginWindow::closeCurrentlyOpenWindowsFor (fx.get());
}

TEST_F (RackAndWindows, APopUpsVeilDimsItsEditorOnlyAndIsTranslucent)
{
    API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
    GainProcessor fx;
    std::unique_ptr<juce::AudioProcessorEditor> editor (fx.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // Room for the save panel over it.
    editor->setSize (juce::jmax (editor->getWidth(), 640), juce::jmax (editor->getHeight(), 480));
    editor->setVisible (true);
    editor->addToDesktop (0);
    settle();
    const auto before = render (*editor).getPixelAt (3, 3);

    // Logged out, the save panel says why it cannot save.
    auto* panel = new PresetSavePanel (&fx);
    juce::Component::SafePointer<Screen> screen (new Screen (panel, nullptr, &fx));
    ASSERT_NE (screen, nullptr);
    EXPECT_EQ (screen->getHost(), editor.get());
    EXPECT_FALSE (screen->isOnDesktop()) << "a desktop window would blacken the whole screen without a compositor";
    EXPECT_EQ (screen->getBounds(), editor->getLocalBounds());
    EXPECT_EQ (panel->getBounds().getCentre(), screen->getLocalBounds().getCentre());
    settle();
    const auto after = render (*editor).getPixelAt (3, 3);
    EXPECT_LT (after.getBrightness(), before.getBrightness() + 0.001f);
    if (before.getBrightness() > 0.1f)
    {
        EXPECT_GT (after.getBrightness(), 0.0f) << "the veil lets the editor show through";
    }
    EXPECT_FALSE (panel->saveButton.isEnabled());
    EXPECT_EQ (panel->saveButton.getTooltip(), PresetSavePanel::loginHint);
    saveSnapshot (*editor, "SavePresetOverEditor_loggedOut");

    // The editor resized, the veil follows; a click on it closes the pop-up.
    editor->setSize (editor->getWidth() + 40, editor->getHeight() + 20);
    EXPECT_EQ (screen->getBounds(), editor->getLocalBounds());
    screen->mouseDown (quintara::test::mouseEventAt (*screen, {1.0f, 1.0f}));
    EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr; }));

    // With no editor showing and no compositor the window is just the panel: no black veil.
    editor->removeFromDesktop();
    auto* alone = new juce::Component();
    alone->setSize (200, 100);
    juce::Component::SafePointer<Screen> lone (new Screen (alone, nullptr, nullptr));
    EXPECT_EQ (lone->getHost(), nullptr);
    if (! juce::Desktop::canUseSemiTransparentWindows())
    {
        EXPECT_EQ (lone->getBounds().getWidth(), 200);
    }
    delete lone.getComponent();
    fx.editorBeingDeleted (editor.get());
    editor.reset();
    API_Adaptor::setServiceAddress ({});
}

TEST_F (RackAndWindows, TheAccountPanelOpenedFromAnEffectsWindowIsAPopUpInsideIt)
{
    API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
    juce::DocumentWindow editorWindow ("Editor", juce::Colours::black, 0, true);
    editorWindow.setBounds (100, 100, 1000, 700);
    editorWindow.setVisible (true);
    Effect fx (InternalPlugin::CreatePluginInstance (40));
    ASSERT_NE (fx, nullptr);
    auto* window = PluginWindow::getWindowFor (fx.get(), false);
    ASSERT_NE (window, nullptr);
    settle();
    auto* frame = findChild<AP_Editor> (*window);
    ASSERT_NE (frame, nullptr);

    // Where it opens is looked at before the message loop runs again: the test programs share one display,
    // and a window of another that takes the keys sends an embedded panel to the desktop within a tenth of
    // a second, as it should.
    const auto before = Screen::getOpenScreens().size();
    frame->getLayout().launchAccountUI();
    ASSERT_EQ (Screen::getOpenScreens().size(), before + 1);
    juce::Component::SafePointer<Screen> screen (Screen::getOpenScreens().getLast());
    const auto isInside = [&]
    {
        EXPECT_FALSE (screen->isOnDesktop()) << "a separate window of its own";
        EXPECT_EQ (screen->getTopLevelComponent(), window) << "not inside the effect's window";
        if (auto* host = screen->getHost())
        {
            EXPECT_EQ (screen->getBounds(), host->getLocalBounds()) << "the backdrop covers the window it opened from";
        }
    };
    isInside();
    saveSnapshot (*window->getContentComponent(), "AccountOverEffectWindow");

    // A moment later it is still there, or, if the keys left the process meanwhile, a window of its own.
    settle (200);
    if (screen != nullptr && ! screen->isClosing())
        isInside();
    else
        EXPECT_EQ (SettingsWindow::openSettingsWindows.size(), 1) << "the panel was lost";
    delete screen.getComponent();
    PluginWindow::closeCurrentlyOpenWindowsFor (fx.get());
    API_Adaptor::setServiceAddress ({});
}

namespace
{
/** Watches an effect's windows and pop-ups close: each must close while the whole effect still exists
    (its editor's destructor reaches into the effect's own parts), not after its own parts are gone and
    only the common base is left, nor after the effect was deleted. */
struct ClosingWitness : public juce::ComponentListener
{
    explicit ClosingWitness (InternalPlugin& effect)
        : fx (&effect), whole (typeid (effect))
    {
    }

    ~ClosingWitness() override
    {
        for (auto& w : watched)
            if (w.window != nullptr)
                w.window->removeComponentListener (this);
    }

    void watch (juce::Component& window, const juce::String& what)
    {
        window.addComponentListener (this);
        watched.push_back ({&window, what});
    }

    void componentBeingDeleted (juce::Component& window) override
    {
        for (auto& w : watched)
            if (w.window.getComponent() == &window)
            {
                if (fxDeleted)
                    faults.add (w.what + " closed only after the effect was deleted");
                else if (std::type_index (typeid (*fx)) != whole)
                    faults.add (w.what + " closed after the effect's own parts were destroyed");
                ++closed;
            }
        window.removeComponentListener (this);
    }

    struct Watched
    {
        juce::Component::SafePointer<juce::Component> window;
        juce::String what;
    };
    InternalPlugin* fx;
    std::type_index whole;
    std::vector<Watched> watched;
    bool fxDeleted = false;
    int closed = 0;
    juce::StringArray faults;
};

/** Opens the effect's window, its preset browser and the My Account panel over it, each watched. */
void openWindowsOf (InternalPlugin& fx, ClosingWitness& witness)
{
    auto* window = PluginWindow::getWindowFor (&fx, false);
    ASSERT_NE (window, nullptr);
    settle();
    witness.watch (*window, "its window");
    auto* frame = findChild<AP_Editor> (*window);
    ASSERT_NE (frame, nullptr);

    // The preset browser opens in a window of its own beside a small window, as a pop-up over a big one.
    const auto screensBefore = Screen::getOpenScreens();
    frame->getLayout().browseButton.triggerClick();
    settle (50);
    int browsers = 0;
    for (auto* w : SettingsWindow::openSettingsWindows)
        if (w->getOwner() == &fx)
        {
            witness.watch (*w, "its preset browser");
            ++browsers;
        }
    for (auto* s : Screen::getOpenScreens())
        if (! screensBefore.contains (s) && s->getContent() != nullptr)
        {
            witness.watch (*s, "its preset browser's pop-up");
            ++browsers;
        }
    EXPECT_GE (browsers, 1) << "the preset browser did not open";

    const auto before = Screen::getOpenScreens().size();
    frame->getLayout().launchAccountUI();
    ASSERT_EQ (Screen::getOpenScreens().size(), before + 1) << "My Account did not open";
    witness.watch (*Screen::getOpenScreens().getLast(), "its My Account panel");
}

void expectNothingLeftOpenOf (const ClosingWitness& witness)
{
    for (const auto& fault : witness.faults)
        ADD_FAILURE() << fault;
    EXPECT_EQ (witness.closed, (int) witness.watched.size()) << "windows stayed open after the effect went";
    for (auto& w : witness.watched)
        EXPECT_EQ (w.window.getComponent(), nullptr) << w.what << " outlived the effect";
}
} // namespace

// Every effect the picker offers, its window open with its preset browser and the My Account panel over
// it, deleted by the paths that own effects: all three close while the whole effect still exists (the
// compressor's editor writes its view options into it as it closes) and none is left pointing at it.
TEST_F (RackAndWindows, AnEffectsWindowsClosePopUpsIncludedBeforeAnyPartOfItGoes)
{
    API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
    juce::KnownPluginList picker;
    MySharedData::AddNativePlugs (&picker);
    ASSERT_EQ (picker.getTypes().size(), 21);

    // Deleted directly, as an owner with no chain (a test, a tool rendering an effect) deletes it.
    for (const auto& effect : picker.getTypes())
    {
        SCOPED_TRACE ("deleted directly: " + effect.name.toStdString());
        Effect fx (InternalPlugin::CreatePluginInstance ((INTERNAL_PLUGIN_TYPE) effect.uniqueId));
        ASSERT_NE (fx, nullptr);
        ClosingWitness witness (*fx);
        openWindowsOf (*fx, witness);
        fx.reset();
        witness.fxDeleted = true;
        expectNothingLeftOpenOf (witness);
    }

    // The whole plug-in deleted by its host while the windows of the effects in its chain are open (the
    // host has closed the plug-in's own editor first).
    const auto types = picker.getTypes();
    for (int first = 0; first < types.size();)
    {
        auto synth = synthtest::makeSynth();
        synth->prepareToPlay (48000.0, 512);
        auto* chain = synth->getEffectsHost();
        ASSERT_NE (chain, nullptr);
        std::vector<std::unique_ptr<ClosingWitness>> witnesses;
        for (int slotIndex = 0; slotIndex < chain->getNumSlots() && first < types.size(); ++slotIndex, ++first)
        {
            auto effect = types.getReference (first);
            SCOPED_TRACE ("in the plug-in: " + effect.name.toStdString());
            auto slot = chain->getSlot (slotIndex);
            ASSERT_NE (slot, nullptr);
            slot->loadPlugin (effect, false);
            ASSERT_TRUE (pumpUntil ([&] { return slot->isLoaded() && slot->getPluginEffect()->getUID() == effect.uniqueId; },
                                    5000));
            auto* fx = slot->getPluginEffect()->getInternalEffect();
            ASSERT_NE (fx, nullptr);
            witnesses.push_back (std::make_unique<ClosingWitness> (*fx));
            openWindowsOf (*fx, *witnesses.back());
        }
        synth->releaseResources();
        synth.reset();
        for (auto& w : witnesses)
            w->fxDeleted = true;
        for (auto& w : witnesses)
            expectNothingLeftOpenOf (*w);
    }
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 0);
    EXPECT_TRUE (SettingsWindow::openSettingsWindows.isEmpty());
    API_Adaptor::setServiceAddress ({});
}
