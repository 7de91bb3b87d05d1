#include <gtest/gtest.h>

#include "modulation/ADSRMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/MetaMod.h"
#include "modulation/WaveGenMod.h"
#include "modulation_ui/BlankModUI.h"
#include "modulation_ui/EnvFollModUI.h"
#include "modulation_ui/ModParamControls.h"

namespace
{
juce::File snapshotFolder()
{
    auto folder = juce::File (QUINTARA_BINARY_DIR).getChildFile ("snapshots").getChildFile ("modulation_ui");
    folder.createDirectory();
    return folder;
}

/** Renders an editor, saves it for people to look at and says whether anything was drawn. */
bool renderAndSave (juce::Component& editor, const juce::String& name)
{
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    juce::FileOutputStream out (snapshotFolder().getChildFile (name + ".png"));
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (image, out);

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto first = pixels.getPixelColour (0, 0);
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            if (pixels.getPixelColour (x, y) != first)
                return true;
    return false;
}
} // namespace

TEST (ModulatorEditors, EveryTypeReturnsADrawnEditorOfItsOwn)
{
    juce::SharedResourcePointer<MySharedData> shared;
    const std::pair<const char*, AutoMod::Ptr> mods[] = {
        {"blank", new AutoMod()}, {"lfo", new WaveGenMod()},         {"adsr", new ADSRMod()},
        {"meta", new MetaMod()},  {"envFollower", new EnvFollMod()},
    };

    for (const auto& [name, mod] : mods)
    {
        std::unique_ptr<juce::Component> editor (mod->getEditor());
        ASSERT_NE (editor, nullptr) << name;
        EXPECT_FALSE (editor->getLocalBounds().isEmpty()) << name;
        EXPECT_TRUE (renderAndSave (*editor, name)) << name;
    }
}

TEST (ModulatorEditors, BlankSlotButtonsRetypeTheSlot)
{
    AutoMod::Ptr blank (new AutoMod());
    BlankModUI editor (blank);
    ASSERT_EQ (editor.buttons.size(), 6);

    const std::pair<juce::String, int> expected[] = {{"meta", 5},    {"adsr", 3}, {"lfo", 1},
                                                     {"env fol", 2}, {"Seq", 4},  {"Curve", 6}};
    for (int i = 0; i < 6; ++i)
    {
        blank->type = AutoMod::BLANK;
        blank->changed = false;
        EXPECT_EQ (editor.buttons[i]->getButtonText(), expected[i].first);
        editor.buttons[i]->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ ((int) blank->type, expected[i].second);
        EXPECT_TRUE (blank->changed);
    }
}

TEST (ModulatorEditors, KnobsAreGesturesOnTheirParameterAndFollowIt)
{
    juce::ReferenceCountedObjectPtr<MetaMod> meta (new MetaMod());
    ModParamKnob knob (meta->metaParam);
    knob.setSize (80, 100);

    knob.slider.setValue (0.75, juce::sendNotificationSync);
    EXPECT_NEAR (meta->metaParam.getParamValue(), 50.0f, 1e-3f);

    meta->metaParam.setParamValue (-100.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_NEAR (knob.slider.getValue(), 0.0, 1e-6);
}

TEST (ModulatorEditors, TheRangeControlNeverClosesTheFollowersWindow)
{
    juce::SharedResourcePointer<MySharedData> shared;
    juce::ReferenceCountedObjectPtr<EnvFollMod> follower (new EnvFollMod());
    std::unique_ptr<juce::Component> editor (follower->getEditor());
    auto* control = dynamic_cast<EnvFollModUI::RangeControl*> (editor->getChildComponent (1));
    ASSERT_NE (control, nullptr);

    // Drag the bottom end all the way up onto the top end at 0 dB.
    const juce::Point<float> from (1.0f, 5.0f), to ((float) control->getWidth() + 50.0f, 5.0f);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent down (source, from, {}, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 control, control, juce::Time::getCurrentTime(), from, juce::Time::getCurrentTime(), 1,
                                 false);
    control->mouseDown (down);
    control->mouseDrag (down.withNewPosition (to));
    EXPECT_FLOAT_EQ (follower->envRange_max, 0.0f);
    EXPECT_FLOAT_EQ (follower->envRange_min, -1.0f);
}
