/*
 * Checks the selectors: choosing from a menu, sizing and drawing icons, and saving the selection
 * in a scene. Menu results are fed straight to the callback, so no menu has to be open. The
 * waveform icons appear asynchronously, so their test runs the message loop until they are there.
 */
#include "UiTestSupport.h"

#include "ui/VM_Combobox.h"

using namespace uitest;

namespace
{
struct IconSelector : public UiTest
{
    IconSelector()
    {
        // An id of -1 asks for the item's position counted from one, so the three items get 1, 7
        // and 3.
        box.addIconItem (style().quantizeIcon, -1);
        box.addIconItem (style().modulationIcon, 7);
        box.addIconItem (style().invertIcon, -1);
        box.onChange = [this] { ++changes; };
    }
    VM_IconComboBox box{"selector"};
    int changes = 0;
};
} // namespace

TEST_F (IconSelector, OnlyAnotherChoiceChangesTheSelection)
{
    EXPECT_EQ (box.itemIds, (juce::Array<int>{1, 7, 3}));
    box.selectedIndex = 1;

    // Zero is the result of a menu closed without a choice. Other results are positions counted
    // from one, not item ids: 2 means index 1, which is already selected, so onChange stays
    // silent.
    VM_IconComboBox::myMenuCallback (0, &box);
    VM_IconComboBox::myMenuCallback (2, &box);
    EXPECT_EQ (box.selectedIndex, 1);
    EXPECT_EQ (changes, 0);

    VM_IconComboBox::myMenuCallback (3, &box);
    EXPECT_EQ (box.selectedIndex, 2);
    EXPECT_EQ (changes, 1);
}

TEST_F (IconSelector, KeepsItsHeightAtHalfItsWidthAndDrawsOnlyAValidIcon)
{
    // The height is capped at half the width: 30 becomes 20 at a width of 40, while 15 is below
    // the cap and stays.
    box.setSize (40, 30);
    EXPECT_EQ (box.getBounds().getHeight(), 20);
    box.setSize (40, 15);
    EXPECT_EQ (box.getHeight(), 15);

    box.setSize (60, 30);
    juce::Component frame;
    frame.setSize (60, 30);
    frame.addAndMakeVisible (box);
    // One past the last of the three icons: the box must paint its background and nothing else.
    box.selectedIndex = 3;
    const auto empty = render (box);
    const auto background = box.findColour (StyleSheet::darkBackgroundColourId);
    for (int x = 0; x < 60; x += 5)
        for (int y = 0; y < 30; y += 5)
            ASSERT_EQ (empty.getPixelAt (x, y), background);

    box.selectedIndex = 0;
    saveSnapshot (frame, "VM_IconComboBox");
    const auto shown = render (box);
    int drawn = 0;
    // Leaves out a border of four pixels, so that an edge cannot pass for the icon.
    for (int x = 4; x < 56; ++x)
        for (int y = 4; y < 26; ++y)
            drawn += shown.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_GT (drawn, 20);
}

TEST_F (UiTest, MenuEntryIsOneHundredByTwentyFiveWithTheIconBesideTheText)
{
    CustomMenuItem item (&style().quantizeIcon, "Quantization", 1);
    int w = 0, h = 0;
    item.getIdealSize (w, h);
    EXPECT_GE (w, 100); // wider where the text needs it, so that no item is cut
    EXPECT_EQ (h, 25);
    EXPECT_TRUE (item.ticked);
    EXPECT_EQ (item.icon.getStrokeType().getStrokeThickness(), 1.0f);
    EXPECT_EQ (item.icon.getPath().getBounds(), style().quantizeIcon.getPath().getBounds());
}

TEST_F (UiTest, WaveformSelectorDrawsSixIconsOnceTheTablesAreReady)
{
    WaveformComboBox waves ("wave");
    waves.setSize (60, 40);
    EXPECT_EQ (waves.getHeight(), 30);
    // An icon may exist before its curve does, so the wait also asks for a path of some height.
    ASSERT_TRUE (pumpUntil ([&] { return waves.icons.size() == 6 && waves.icons[0]->getPath().getBounds().getHeight() > 10.0f; },
                            10000));

    // Redrawing must replace the icons, not append to them: there are still six, with ids 1 to 6.
    waves.redrawIcons();
    waves.redrawIcons();
    EXPECT_EQ (waves.icons.size(), 6);
    EXPECT_EQ (waves.itemIds, (juce::Array<int>{1, 2, 3, 4, 5, 6}));

    // The sine icon shows one and a half cycles from three quarters in: it starts at the bottom of the cycle.
    const auto sine = waves.icons[0]->getPath().getBounds();
    EXPECT_NEAR (sine.getWidth(), 59.0f, 0.5f);
    // The path keeps its own scale, about 60 high although the selector is 30.
    EXPECT_NEAR (sine.getHeight(), 60.0f, 3.0f);

    // Copying another oscillator's shape renders again, also when nothing differs.
    WaveGenerator::Ptr source (new WaveGenerator());
    source->skew = 0.3f;
    waves.matchWaveGen (source);
    EXPECT_EQ (waves.generator->skew.load(), 0.3f);
    waves.setToneOffset (7.0f);
    EXPECT_NEAR (waves.generator->getToneOffset(), 7.0f, 1.0e-3f);
    // Gives the redraws started by the new skew and tone time to arrive before the snapshot.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    waves.selectedIndex = 4;
    saveSnapshot (waves, "WaveformComboBox");
}

TEST_F (UiTest, ComboBoxesSaveUnderTheirOwnAndTheirPanelsNames)
{
    juce::Component filterA, filterB;
    filterA.setName ("Filter A");
    filterB.setName ("Filter B");
    VM_ComboBox a ("Mode"), b ("Mode");
    // The constructor's text goes to the label; the component keeps a general name until setName
    // is called.
    EXPECT_EQ (a.getName(), "VM combobox");
    EXPECT_EQ (a.nameLabel.getName(), "namelabel");
    EXPECT_EQ (a.nameLabel.getText(), "Mode");
    for (auto* box : {&a, &b})
    {
        box->setName ("Mode");
        box->addItemList ({"low", "band", "high"}, 1);
    }
    filterA.addAndMakeVisible (a);
    filterB.addAndMakeVisible (b);
    a.setSelectedItemIndex (2);
    b.setSelectedItemIndex (1);

    juce::ValueTree scene ("scene");
    a.saveToScene (scene);
    b.saveToScene (scene);
    // The key joins the box's name and its parent's name without spaces, which keeps two boxes
    // called Mode apart.
    EXPECT_EQ ((int) scene.getChildWithName ("ModeFilterA")["selectedIndex"], 2);
    EXPECT_EQ ((int) scene.getChildWithName ("ModeFilterB")["selectedIndex"], 1);

    // Moves away from the saved index, so that the load has something to restore.
    a.setSelectedItemIndex (0);
    a.loadFromScene (scene);
    EXPECT_EQ (a.getSelectedItemIndex(), 2);

    // A scene without an entry for the box sets it back to the first item, not to its previous
    // index 1.
    juce::ValueTree empty ("scene");
    b.loadFromScene (empty);
    EXPECT_EQ (b.getSelectedItemIndex(), 0);
}
