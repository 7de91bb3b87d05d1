#include "ui/VM_Combobox.h"

namespace
{
const juce::Colour iconGrey{0xffd3d3d3};

juce::Rectangle<float> insetArea (int w, int h, int inset)
{
    return {(float) inset, (float) inset, (float) juce::jmax (w - 2 * inset, 0), (float) juce::jmax (h - 2 * inset, 0)};
}
} // namespace

//==================================================================================================
CustomMenuItem::CustomMenuItem (juce::DrawablePath* source, juce::String itemText, int isTicked)
    : juce::PopupMenu::CustomComponent (true)
    , text (std::move (itemText))
    , ticked (isTicked != 0)
{
    if (source != nullptr)
    {
        icon.setPath (source->getPath());
        icon.setStrokeFill (source->getStrokeFill());
        icon.setFill (source->getFill());
    }
    icon.setStrokeThickness (1.0f);
}

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 100;
    idealHeight = 25;
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto edge = findColour (StyleSheet::edgeColourId);
    const auto inner = insetArea (w, h, 2);

    if (isItemHighlighted() || isMouseOverOrDragging())
    {
        g.setColour (edge.withAlpha (0.5f));
        g.fillRect (inner);
    }
    if (ticked)
    {
        g.setColour (edge.withRotatedHue (0.15f).withAlpha (0.5f));
        g.fillRect (inner);
    }

    if (text.isNotEmpty())
    {
        const auto s = (float) juce::jmax (h - 12, 0);
        icon.drawWithin (g, {6.0f, 6.0f, s, s}, juce::RectanglePlacement::centred, 1.0f);
        g.setColour (findColour (StyleSheet::textColourId));
        g.drawText (text, juce::Rectangle<int> (h, 0, w - h, h), juce::Justification::centredLeft, true);
    }
    else
    {
        icon.drawWithin (g, {10.0f, 3.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 6, 0)},
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}

//==================================================================================================
VM_IconComboBox::VM_IconComboBox (juce::String name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

VM_IconComboBox::~VM_IconComboBox()
{
    onChange = nullptr;
    itemIds.clear();
    icons.clear();
}

void VM_IconComboBox::addIconItem (juce::DrawablePath& icon, int id)
{
    icons.add (new juce::DrawablePath (icon));
    itemIds.add (id == -1 ? icons.size() : id);
}

void VM_IconComboBox::changeIcon (int index, juce::DrawablePath& icon)
{
    if (auto* existing = icons[index])
        existing->setPath (icon.getPath());
}

void VM_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    juce::PopupMenu menu;
    for (int i = 0; i < icons.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (icons[i], juce::String(), 0), nullptr, "title");

    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (this)
                            .withMinimumWidth (getWidth())
                            .withMaximumNumColumns (1)
                            .withStandardItemHeight (juce::jlimit (12, 24, getHeight())),
                        juce::ModalCallbackFunction::forComponent (myMenuCallback, this));
}

void VM_IconComboBox::myMenuCallback (int result, VM_IconComboBox* box)
{
    if (box == nullptr || result == 0 || result == box->selectedIndex + 1)
        return;
    box->selectedIndex = result - 1;
    if (box->onChange)
        box->onChange();
    box->sendChangeMessage();
    box->repaint();
}

void VM_IconComboBox::paint (juce::Graphics& g)
{
    refreshColors();
    if (getWidth() < 10 || getHeight() < 10)
        return;
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    if (auto* icon = juce::isPositiveAndBelow (selectedIndex, icons.size()) ? icons[selectedIndex] : nullptr)
        icon->drawWithin (g, insetArea (getWidth(), getHeight(), 4), juce::RectanglePlacement::stretchToFit, 1.0f);
}

void VM_IconComboBox::limitHeight()
{
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), getWidth() / 2);
}

void VM_IconComboBox::resized()
{
    limitHeight();
}

//==================================================================================================
WaveformComboBox::WaveformComboBox (juce::String name)
    : VM_IconComboBox (name)
    , generator (new WaveGenerator())
{
    generator->addChangeListener (this);
    generator->triggerRefresh();
}

WaveformComboBox::~WaveformComboBox()
{
    generator->removeChangeListener (this);
}

void WaveformComboBox::matchWaveGen (WaveGenerator::Ptr source)
{
    if (source == nullptr)
        return;

    setSkew (source->skew.load());
    setPhase (source->phaseAngleTarget.getTargetValue());
    setStereo (source->stereo);
    setHardSync (source->hardSync);
    setToneOffset (source->getToneOffset());
    // Always renders, also when nothing above changed.
    generator->setBlepOvertoneDepth (source->blepOvertoneDepth.load());
}

void WaveformComboBox::setSkew (float newSkew)
{
    if (generator->skew.load() != newSkew)
    {
        generator->skew = newSkew;
        generator->triggerRefresh();
    }
}

void WaveformComboBox::setPhase (float phase)
{
    if (!juce::approximatelyEqual (generator->phaseAngleTarget.getTargetValue(), phase))
        generator->setPhaseTarget (phase);
}

void WaveformComboBox::setStereo (bool stereo)
{
    generator->stereo = stereo;
}

void WaveformComboBox::setHardSync (bool hardSync)
{
    generator->hardSync = hardSync;
}

void WaveformComboBox::setToneOffset (float semitones)
{
    if (generator->getToneOffset() == semitones)
        return;
    const auto master = 12.0f * std::log2 (generator->masterPitchOffset.load());
    generator->syncPitchOffset = std::pow (2.0f, (master + semitones) / 12.0f);
    generator->triggerRefresh();
}

void WaveformComboBox::redrawIcons()
{
    const auto w = getWidth();
    const auto h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    icons.clear();
    itemIds.clear();

    for (int type = waveSine; type <= waveSquare; ++type)
    {
        const auto table = generator->getShapeTable (type);
        const auto length = table.size();
        juce::Path path;
        for (int x = 0; x < w; ++x)
        {
            float value = 0.0f;
            if (length > 0)
                value = table.getUnchecked ((int) (0.75 * length + 1.5 * length * x / (double) w) % length);
            const juce::Point<float> point ((float) x, -(float) h * value);
            if (x == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
        juce::DrawablePath icon;
        icon.setPath (path);
        icon.setStrokeFill (iconGrey);
        icon.setStrokeThickness (3.0f);
        icon.setFill (juce::Colours::transparentBlack);
        addIconItem (icon, type + 1);
    }

    juce::DrawablePath noise;
    if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        noise.setPath (style->noiseIcon.getPath());
    noise.setStrokeFill (iconGrey);
    noise.setStrokeThickness (1.5f);
    noise.setFill (juce::Colours::transparentBlack);
    addIconItem (noise, waveNoise + 1);

    repaint();
}

void WaveformComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    redrawIcons();
}

void WaveformComboBox::resized()
{
    limitHeight();
    if (icons.isEmpty())
        redrawIcons();
    repaint();
}

//==================================================================================================
VM_ComboBox::VM_ComboBox (juce::String name)
    : juce::ComboBox (name)
    , nameLabel ("SliderName-nameLabel", name)
{
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (juce::Font (12.0f, juce::Font::italic));
    nameLabel.setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
    nameLabel.setSize (getWidth(), 10);
    nameLabel.setVisible (false);
    nameLabel.setWantsKeyboardFocus (false);
    nameLabel.setName ("namelabel");
    setName ("VM combobox");
}

VM_ComboBox::~VM_ComboBox() = default;

juce::String VM_ComboBox::getSceneChildName() const
{
    auto childName = identifierCharactersOf (getName());
    if (auto* parent = getParentComponent())
        childName += identifierCharactersOf (parent->getName());
    return childName;
}

void VM_ComboBox::saveToScene (juce::ValueTree& scene)
{
    const auto childName = getSceneChildName();
    if (!scene.isValid() || childName.isEmpty())
        return;
    scene.getOrCreateChildWithName (childName, nullptr).setProperty ("selectedIndex", getSelectedItemIndex(), nullptr);
}

void VM_ComboBox::loadFromScene (juce::ValueTree& scene)
{
    const auto childName = getSceneChildName();
    int index = 0;
    if (scene.isValid() && childName.isNotEmpty())
        index = (int) scene.getChildWithName (childName).getProperty ("selectedIndex", 0);
    setSelectedItemIndex (index, juce::sendNotificationAsync);
}

void VM_ComboBox::colourChanged()
{
    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
}
