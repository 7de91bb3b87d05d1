/*
 * Holds separate helpers for the editor frame: a processor load meter, a status overlay, a row of
 * preset slots, a colour picker and an audio settings page. The meter, the overlay and the slots
 * are polled through tick, compare the present state with what they noted before, and repaint only
 * when something visible changed. Painting works from those stored values, so a new visible input
 * has to be added to the comparison as well as to the drawing. The colour picker uses its tick to
 * notice that it lost the focus, and then removes and deletes itself.
 */
#include "editor/Quintara_UI_Extras.h"

#include "host/InternalPlugin.h"
#include "ui/DirectDraw.h"
#include "ui/RefreshClock.h"
#include "ui/Style.h"

#include <cmath>

//==================================================================================================
CPU_Monitor::CPU_Monitor (InternalPlugin* p)
    : processor (p)
{
}

CPU_Monitor::~CPU_Monitor() = default;

// Whether the bar leaves green depends on the smoothed load, how red it gets on the raw one. A raw
// load of 0.75 gives a blend halfway to red. If the raw load has already dropped below 0.5 while
// the smoothed one is still above, the limit keeps the bar green.
juce::Colour CPU_Monitor::barColourFor (float shown, float raw)
{
    const juce::Colour green (0xff008000);
    if (shown <= 0.5f)
        return green;
    return green.interpolatedWith (juce::Colour (0xffff0000), juce::jlimit (0.0f, 1.0f, (raw - 0.5f) * 2.0f));
}

// Cuts off the fraction, so 0.999 reads 99 and 100 appears only at full load.
int CPU_Monitor::percentFor (float shown) { return (int) (shown * 100.0f); }

juce::String CPU_Monitor::textFor (float shown) { return juce::String (percentFor (shown)) + "%"; }

// Takes in a new reading and returns true when the meter would look different from what was last
// noted.
bool CPU_Monitor::update (float newLoad)
{
    rawLoad = newLoad;
    // Not-a-number stands for no reading. The marker -2 can't equal a real bar width, so the
    // change is reported once, and again when a number returns. The smoothed load is left as it
    // was.
    if (std::isnan (newLoad))
    {
        const bool changed = paintedBar != -2;
        paintedBar = -2;
        return changed;
    }

    // A rise shows at once, while a fall covers 5 percent of the distance on each call: from 1.0
    // with no load it goes to 0.95, then 0.9025. The limit below keeps a load above 1 from
    // overflowing the bar.
    const double next = shownLoad < newLoad ? (double) newLoad : 0.95 * (double) shownLoad + 0.05 * (double) newLoad;
    shownLoad = (float) juce::jlimit (0.0, 1.0, next);

    const auto bar = (int) (shownLoad * (float) getWidth());
    // The bar as it lands on the background: an alpha step too small to change a pixel is no change.
    const auto colour = findColour (StyleSheet::darkBackgroundColourId).overlaidWith (barColourFor (shownLoad, rawLoad).withAlpha (shownLoad));
    // The number, not its text: the meter is looked at ten times a second and builds no string.
    const auto percent = percentFor (shownLoad);
    const auto textColour = barColourFor (shownLoad, rawLoad).withBrightness (0.95f);
    // Bar width, both colours and percentage are what paint draws from the load. A change too
    // small to alter one of them costs no repaint.
    const bool changed = bar != paintedBar || colour != paintedColour || textColour != paintedTextColour || percent != paintedPercent;
    paintedBar = bar;
    paintedColour = colour;
    paintedTextColour = textColour;
    paintedPercent = percent;
    return changed;
}

// The call of update comes last in the condition, so the smoothed value stands still while the
// meter can't be seen.
void CPU_Monitor::tick()
{
    // Hidden (a narrow frame, a closed window, a window the host keeps hidden), it neither reads nor
    // repaints; the first look once shown draws whatever changed.
    if (processor != nullptr && RefreshClock::isOnDisplay (*this) && ! RefreshClock::getInstance().isUnseen()
        && update (processor->getCpuLoad()))
        repaint();
}

void CPU_Monitor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    // Without a reading only the background is drawn.
    if (std::isnan (rawLoad))
        return;
    const auto bar = barColourFor (shownLoad, rawLoad);
    // The load is the opacity as well as the width, so a low load gives a short, faint bar. update
    // uses the same formula for its comparison; the two have to stay in step.
    g.setColour (bar.withAlpha (shownLoad));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, shownLoad * (float) getWidth(), (float) getHeight()));
    g.setColour (bar.withBrightness (0.95f));
    g.drawText (textFor (shownLoad), getLocalBounds(), juce::Justification::centred, true);
}

//==================================================================================================
NotificationScreen::NotificationScreen (InternalPlugin* p)
    : processor (p)
{
    ticker.start (100);
    toFront (false);
    setAlwaysOnTop (true);
    // The overlay may cover the whole editor, so clicks have to pass through to the widgets under
    // it.
    setInterceptsMouseClicks (false, false);
    // Only a starting size; resized replaces it with the size of the parent.
    setSize (10, 10);
}

NotificationScreen::~NotificationScreen() = default;

void NotificationScreen::resized()
{
    // Setting the size calls resized again, but that ends there, because setting the same size a
    // second time does nothing.
    if (auto* parent = getParentComponent())
        setSize (parent->getWidth(), parent->getHeight());
}

void NotificationScreen::tick()
{
    // Asked for on every tick, since the processor may no longer be there.
    auto* p = processor.get();
    if (p == nullptr)
        return;
    if (p->webClient.isDownloading ({}) || p->isLoading() || p->statusText.isNotEmpty())
    {
        const bool appearing = !isVisible();
        setVisible (true);
        // Runs through 0 to 3, and getMessage adds one, so the text has one to four dots. The
        // message therefore differs from tick to tick and the box is repainted.
        dotCount = (dotCount + 1) % 4;
        // The overlay covers the whole editor: only a change of what it shows repaints, and a new
        // text in a box already shown repaints only the box.
        const auto message = getMessage();
        const auto progress = p->statusProgress;
        // The dimmed background covers the full area and is painted only when there is a message,
        // so its coming or going needs a full repaint.
        if (appearing || message.isEmpty() != shownMessage.isEmpty())
            repaint();
        else if (message != shownMessage || progress != shownProgress)
            repaint (getBoxArea());
        shownMessage = message;
        shownProgress = progress;
    }
    else
    {
        setVisible (false);
        // Forgotten, so that the next appearance is not compared with an old message.
        shownMessage.clear();
        shownProgress = 0.0f;
    }
}

juce::Rectangle<int> NotificationScreen::getBoxArea() const
{
    // For an editor of 1078 x 715 the area is 214 x 94 at (432, 310). In a low one the text and
    // the progress bar are taller than the box: at a height of 100 the bar ends at 83, and the
    // minimum of 60 makes the area run from 23 to 87.
    const auto w = getWidth(), h = getHeight();
    const auto boxW = juce::jmin (w / 2, 210), boxH = juce::jmin (h / 2, 90);
    // The box with its outline, and the text and progress bar that reach below it.
    return juce::Rectangle<int> (w / 2 - boxW / 2 - 2, juce::jmin (h / 2 - boxH / 2, h / 2 - 25) - 2, boxW + 4,
                                 juce::jmax (boxH, 60) + 4);
}

// The order of the checks is the priority when several things happen at once. Downloading and
// loading give an empty text, so the overlay is visible then but paint draws no box.
juce::String NotificationScreen::getMessage()
{
    auto* p = processor.get();
    if (p == nullptr)
        return {};
    const auto dots = juce::String::repeatedString (".", dotCount + 1);
    if (p->webClient.isDownloading ({}))
        return {};
    if (p->webClient.isUploading())
        return dots + " Uploading " + dots;
    if (p->isLoading())
        return {};
    if (p->isSaving())
        return dots + " Saving " + dots;
    if (p->statusText.isNotEmpty())
        return dots + " " + p->statusText + " " + dots;
    return {};
}

void NotificationScreen::paint (juce::Graphics& g)
{
    auto* p = processor.get();
    if (p == nullptr)
        return;
    refreshColors();

    const auto message = getMessage();
    if (message.isEmpty())
        return;

    // A parent that changes size does not resize its children by itself, so the size is matched
    // again before drawing.
    if (auto* parent = getParentComponent())
        setSize (parent->getWidth(), parent->getHeight());
    const auto w = getWidth();
    const auto h = getHeight();
    const auto boxW = (float) juce::jmin (w / 2, 210);
    const auto boxH = (float) juce::jmin (h / 2, 90);

    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.5f));
    g.fillAll();

    const auto left = (float) (w / 2) - boxW * 0.5f;
    const auto top = (float) (h / 2) - boxH * 0.5f;
    const auto c = findColour (StyleSheet::surfaceColourId);
    g.setColour (c);
    g.fillRoundedRectangle (left + 1.0f, top + 1.0f, juce::jmax (0.0f, boxW - 2.0f), juce::jmax (0.0f, boxH - 2.0f), 4.0f);

    // The two shades swap ends between the inner and the outer outline, which gives the edge a
    // raised look. The hue turns only slightly with the position: a left edge of 434 shifts it by
    // about 0.03 of a full turn.
    const auto a = c.withMultipliedBrightness (1.35f).withRotatedHue (left / 15000.0f);
    const auto b = c.withMultipliedBrightness (0.75f).withRotatedHue ((left + boxW) / 15000.0f);
    g.setGradientFill (juce::ColourGradient (a, boxW * 0.2f, boxH * 0.2f, b, boxW * 0.9f, boxH * 0.9f, true));
    g.drawRoundedRectangle (left + 1.5f, top + 1.5f, juce::jmax (0.0f, boxW - 3.0f), juce::jmax (0.0f, boxH - 3.0f), 4.0f, 1.5f);
    g.setGradientFill (juce::ColourGradient (b, boxW * 0.2f, boxH * 0.2f, a, boxW * 0.9f, boxH * 0.9f, true));
    g.drawRoundedRectangle (left + 0.75f, top + 0.75f, juce::jmax (0.0f, boxW - 1.5f), juce::jmax (0.0f, boxH - 1.5f), 4.0f, 1.5f);

    const auto text = findColour (StyleSheet::textColourId);
    const auto progress = p->statusProgress;
    auto y = (float) (h / 2) - 10.0f;
    // Moves the text up to make room for the bar, which is drawn only when the progress is not
    // zero.
    if (progress != 0.0f)
        y -= 15.0f;
    g.setColour (text);
    g.drawText (message, juce::Rectangle<float> ((float) (w / 2) - boxW / 2.0f, y, boxW, 20.0f), juce::Justification::centred, true);

    if (progress != 0.0f)
    {
        g.setColour (text.interpolatedWith (findColour (StyleSheet::highlightColourId), progress / 100.0f));
        const juce::Rectangle<float> outline ((float) (w / 2) - boxW / 2.0f + 10.0f, (float) (h / 2) + 13.0f, boxW - 20.0f, 20.0f);
        g.drawRect (outline, 2.0f);
        // Progress counts from 0 to 100. The filling keeps 4 pixels from the outline on both
        // sides: with a box 210 wide the full length is 182, so a progress of 50 fills 91.
        g.fillRect (outline.getX() + 4.0f, outline.getY() + 4.0f, (boxW - 28.0f) * progress / 100.0f, 12.0f);
    }
}

//==================================================================================================
PresetQuickLaunch::PresetButton::PresetButton (InternalPlugin* p, int slotNumber)
    : processor (p)
    , slot (slotNumber)
{
    if (processor != nullptr)
        processor->addChangeListener (this);
    setRepaintsOnMouseActivity (true);
    ticker.start (100);
}

PresetQuickLaunch::PresetButton::~PresetButton()
{
    // The ticker and the change messages both lead back to this button, so both are ended before
    // it goes.
    ticker.stop();
    if (processor != nullptr)
        processor->removeChangeListener (this);
}

// Keeps the button and the processor's favourite in step. An empty name frees the slot.
void PresetQuickLaunch::PresetButton::setPresetName (const juce::String& name)
{
    presetName = name;
    if (processor != nullptr)
        processor->setFavorite (slot, name);
    repaint();
}

void PresetQuickLaunch::PresetButton::mouseDown (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;
    // A used slot loads its preset, except in the last 25 pixels, where a click frees it. An empty
    // slot takes the name of the current preset wherever it is clicked.
    if (presetName.isNotEmpty())
    {
        if (e.x > getWidth() - 25)
            setPresetName ({});
        else
            processor->loadPreset (presetName, false);
    }
    else
    {
        setPresetName (processor->getCurrentPresetName());
    }
}

void PresetQuickLaunch::PresetButton::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only leaves a mark; the next tick does the repaint. Many changes between two ticks cost a
    // single one.
    processorChanged = true;
}

void PresetQuickLaunch::PresetButton::tick()
{
    // Reading and clearing in one step means that a change arriving in between is not lost.
    if (processorChanged.exchange (false))
        repaint();
}

void PresetQuickLaunch::PresetButton::mouseEnter (const juce::MouseEvent& e)
{
    pointerX = e.x;
    ColorShiftingComponent::mouseEnter (e);
}

void PresetQuickLaunch::PresetButton::mouseMove (const juce::MouseEvent& e)
{
    // The "x" darkens while the pointer is on it: only crossing its edge repaints.
    const bool wasOnMark = pointerX >= 0 && isOnFreeMark (pointerX);
    pointerX = e.x;
    if (presetName.isNotEmpty() && wasOnMark != isOnFreeMark (pointerX))
        repaint();
}

void PresetQuickLaunch::PresetButton::mouseExit (const juce::MouseEvent& e)
{
    // A negative position means the pointer is outside; paint and mouseMove test for that.
    pointerX = -1;
    ColorShiftingComponent::mouseExit (e);
}

void PresetQuickLaunch::PresetButton::paint (juce::Graphics& g)
{
    refreshColors();
    const auto w = getWidth();
    const auto h = getHeight();
    const bool over = pointerX >= 0;

    auto base = findColour (StyleSheet::controlColourId);
    if (over)
        base = base.withMultipliedBrightness (1.5f);
    if (presetName.isNotEmpty())
        base = base.withMultipliedBrightness (1.2f);
    // The name shows in the highlight colour while its preset is the one loaded. An empty slot
    // does not count as current, even if the current preset has no name.
    const bool current = processor != nullptr && presetName.isNotEmpty() && presetName == processor->getCurrentPresetName();
    const auto text = findColour (current ? StyleSheet::highlightColourId : StyleSheet::textColourId);
    const bool onFreeMark = presetName.isNotEmpty() && over && isOnFreeMark (pointerX);
    const auto shine = shineFor (*this);

    // The buttons lie over the synthesizer's scope, whose frames repaint them: the button is drawn
    // into an image when what it shows changed, and a frame copies it.
    if (presetName != paintedName)
    {
        paintedName = presetName;
        ++nameChanges;
    }
    // Whatever the drawing depends on has to be in this list, or the button would go on showing an
    // outdated image. The colours are added in the lines that follow.
    auto& inputs = look.inputsFrom ({(float) w, (float) h, (float) nameChanges, onFreeMark ? 1.0f : 0.0f,
                                     shine.point1.x, shine.point1.y, shine.point2.x, shine.point2.y});
    CachedLayer::addColour (inputs, base);
    CachedLayer::addColour (inputs, text);
    CachedLayer::addColour (inputs, shine.getColour (0));
    if (look.needsDrawing (w, h, inputs))
    {
        juce::Graphics ig (look.image);
        ig.setColour (base);
        // Only the drawing into the image is skipped when nothing changed; the image is copied to
        // the screen on every paint.
        ig.fillRoundedRectangle (2.0f, 2.0f, (float) (w - 4), (float) (h - 4), (float) (h / 4));

        ig.setColour (text);
        ig.drawText (presetName.isNotEmpty() ? presetName : juce::String (" - set - "), juce::Rectangle<int> (10, 4, w - 35 - 4, h - 8),
                     juce::Justification::centredLeft, true);

        ig.setFont (15.0f);
        ig.setColour (onFreeMark ? juce::Colour (0xff8b0000) : juce::Colour (0xffd3d3d3));
        ig.drawText (presetName.isNotEmpty() ? "x" : "+", juce::Rectangle<int> (w - 15 - 8, h / 2 - 7, 15, 15),
                     juce::Justification::centred, false);

        // Laid over the text and the mark as well, so it comes last.
        ig.setGradientFill (shine);
        ig.fillAll();
    }
    DirectDraw::drawImageAt (g, look.image, 0, 0);
}

PresetQuickLaunch::PresetQuickLaunch (InternalPlugin* p)
    : processor (p)
{
    for (int i = 0; i < 10; ++i)
    {
        auto* b = buttons.add (new PresetButton (p, i));
        addAndMakeVisible (b);
        // Set directly, since setPresetName would write the name just read back to the processor.
        b->presetName = p != nullptr ? p->getFavorite (i) : juce::String();
    }
}

PresetQuickLaunch::~PresetQuickLaunch()
{
    // Writes the names back while the buttons still exist. Slots hidden in a narrow window are
    // included, because hiding them does not clear their names.
    if (processor != nullptr)
        for (int i = 0; i < buttons.size(); ++i)
            processor->setFavorite (i, buttons[i]->presetName);
    buttons.clear();
}

// Below 400 pixels there are four slots, above that one for each full 100 pixels, up to ten: 650
// gives 6, and 1000 or more gives 10.
int PresetQuickLaunch::slotsForWidth (int width) { return width < 400 ? 4 : juce::jmin (width / 100, 10); }

void PresetQuickLaunch::resized()
{
    const auto n = slotsForWidth (getWidth());
    // The slots share the width less a margin of 4 at both ends. At 650 each of the 6 gets 107
    // pixels, and the third starts at 2 * 107 + 4 = 218.
    const auto w = (float) (getWidth() - 8) / (float) n;
    for (int i = 0; i < buttons.size(); ++i)
    {
        auto* b = buttons[i];
        b->setVisible (i < n);
        if (i < n)
            b->setBounds ((int) ((float) i * w + 4.0f), 4, (int) w, getHeight() - 8);
    }
}

void PresetQuickLaunch::paint (juce::Graphics& g)
{
    refreshColors();
    const auto area = getLocalBounds().toFloat();
    g.setColour (findColour (StyleSheet::surfaceColourId));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (StyleSheet::controlColourId));
    g.drawRoundedRectangle (area.reduced (0.5f), 4.0f, 1.0f);
}

//==================================================================================================
ColorShifter::ColorShifter (juce::Colour base)
{
    for (auto* s : {&hue, &saturation, &brightness})
    {
        s->setSliderStyle (juce::Slider::LinearHorizontal);
        s->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        s->addListener (this);
        addAndMakeVisible (s);
    }
    hue.setName ("Color");
    saturation.setName ("Saturation");
    brightness.setName ("Brightness");
    hue.setRange (0.0, 1.0);
    saturation.setRange (0.1, 0.66);
    brightness.setRange (0.05, 0.95);
    hue.setValue (base.getHue(), juce::dontSendNotification);
    // A base colour outside the slider's range is moved to its nearest end, so a saturation of 0.9
    // starts at 0.66. getColour may then differ from the colour passed in.
    saturation.setValue (juce::jlimit (0.1, 0.66, (double) base.getSaturation()), juce::dontSendNotification);
    brightness.setValue (juce::jlimit (0.05, 0.95, (double) base.getBrightness()), juce::dontSendNotification);

    // Also listens to the child sliders, so that dragging one of them reaches mouseDrag and
    // applies the colour.
    addMouseListener (this, true);
    setAlwaysOnTop (true);
    // The picker lives only as long as it or one of its sliders has the keyboard focus; a tick
    // that finds no focus there closes it.
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    ticker.start (100);
}

ColorShifter::~ColorShifter()
{
    ticker.stop();
    removeMouseListener (this);
}

juce::Colour ColorShifter::getColour() const
{
    return juce::Colour::fromHSV ((float) hue.getValue(), (float) saturation.getValue(), (float) brightness.getValue(), 1.0f);
}

void ColorShifter::applyColour()
{
    repaint();
    // The palette is rebuilt only if the look and feel in use is a StyleSheet. That has to happen
    // before the window is told of the change, so that its components pick up the new colours.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        sheet->buildColors (getColour());
    if (auto* top = getTopLevelComponent())
        top->sendLookAndFeelChange();
}

void ColorShifter::mouseDrag (const juce::MouseEvent&) { applyColour(); }

void ColorShifter::tick()
{
    // Passing true counts focus in a child too, so working with a slider keeps the picker open.
    if (hasKeyboardFocus (true))
        return;
    // Stopped first, so that a further tick can't ask for a second deletion before the queued one
    // has run.
    ticker.stop();
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    // Deleted from the message loop: the timer callback must not delete its own object.
    juce::Component::SafePointer<ColorShifter> self (this);
    // The picker deletes itself, so it has to be created with new and must not be owned elsewhere.
    // If it has gone by the time the message arrives, the pointer is null and the deletion does
    // nothing.
    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
}

void ColorShifter::resized()
{
    // Three equal rows inside a margin of 4. At a height of 128 a row is 40, and the sliders start
    // at 24, 64 and 104, which leaves room for the 12-pixel names above them.
    const auto row = (float) (getHeight() - 8) / 3.0f;
    hue.setBounds (10, (int) (row * 0.5f + 4.0f), getWidth() - 20, 15);
    saturation.setBounds (10, (int) (row * 1.5f + 4.0f), getWidth() - 20, 15);
    brightness.setBounds (10, (int) (row * 2.5f + 4.0f), getWidth() - 20, 15);
    repaint();
}

void ColorShifter::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::surfaceColourId));

    // The colour circle begins and ends in red; the nine stops between are a tenth of a turn
    // apart.
    juce::ColourGradient rainbow (juce::Colours::red, 0.0f, 0.0f, juce::Colours::red, (float) getWidth(), 0.0f, false);
    for (int i = 1; i < 10; ++i)
        rainbow.addColour (i / 10.0, juce::Colours::red.withRotatedHue ((float) i / 10.0f));
    g.setGradientFill (rainbow);
    g.fillRect (hue.getX(), hue.getBottom(), hue.getWidth(), 4);

    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    for (auto* s : {&saturation, &brightness, &hue})
        g.drawText (s->getName(), juce::Rectangle<int> (s->getX(), s->getY() - 14, s->getWidth(), 12), juce::Justification::centred, true);

    // Too small for a frame, so only the background, strip and names are drawn.
    if (getWidth() < 8 || getHeight() < 8)
        return;
    auto a = findColour (StyleSheet::controlColourId).withMultipliedBrightness (0.5f);
    auto b = findColour (StyleSheet::surfaceColourId).withRotatedHue ((float) getWidth() / 15000.0f);
    if (isMouseOverOrDragging (true))
    {
        a = a.withMultipliedBrightness (1.2f);
        b = b.withMultipliedBrightness (1.25f);
    }
    // Applied on top of the mouse-over step, so a focused picker under the pointer gets both
    // increases.
    if (hasKeyboardFocus (true))
    {
        b = b.withMultipliedBrightness (1.5f);
        a = a.withMultipliedBrightness (1.4f);
    }
    g.setGradientFill (juce::ColourGradient (a, 0.0f, 0.0f, b, 0.0f, (float) getHeight(), false));
    g.drawRect (getLocalBounds(), 2);
}

//==================================================================================================
VM_AudioDevSelector::VM_AudioDevSelector (juce::AudioDeviceManager& manager)
    : juce::AudioDeviceSelectorComponent (manager, 0, 16, 0, 16, true, true, true, false)
{
}

VM_AudioDevSelector::~VM_AudioDevSelector() = default;

void VM_AudioDevSelector::colourChanged()
{
    auto copyColours = [this] (juce::Component& target) {
        // Only explicitly set colours are stored as "jcclr_" properties of the component.
        const auto& props = getProperties();
        // Goes through the colours set on the selector itself and passes them on. The hexadecimal
        // number after the six-character prefix is the colour id, so "jcclr_1000281" stands for
        // 0x1000281.
        for (int i = 0; i < props.size(); ++i)
        {
            const auto name = props.getName (i).toString();
            if (name.startsWith ("jcclr_"))
            {
                const auto id = name.substring (6).getHexValue32();
                target.setColour (id, findColour (id));
            }
        }
        // Set after the loop, so it wins over a thumb colour copied from the selector.
        target.setColour (juce::Slider::thumbColourId, juce::Colour (0xff008000));
    };

    // Reaches the selector's children and their children, but nothing nested deeper.
    for (auto* child : getChildren())
    {
        copyColours (*child);
        for (auto* grandChild : child->getChildren())
            copyColours (*grandChild);
    }
}

AudioSettingsLayout::AudioSettingsLayout (juce::AudioDeviceManager* manager)
    : deviceManager (manager)
{
    // Without a device manager there is no selector and the page stays empty, which resized allows
    // for.
    if (manager != nullptr)
    {
        selector = std::make_unique<VM_AudioDevSelector> (*manager);
        addAndMakeVisible (*selector);
    }
    setRepaintsOnMouseActivity (true);
    // Calls resized, so the selector has to exist before this line to be placed.
    setSize (400, 500);
    setOpaque (false);
}

AudioSettingsLayout::~AudioSettingsLayout() = default;

void AudioSettingsLayout::resized()
{
    if (selector == nullptr)
        return;
    selector->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    // Makes the selector run colourChanged, which hands its colours down again on every layout,
    // including to controls it has created since the last one.
    selector->sendLookAndFeelChange();
    selector->setBounds (10, 10, getWidth() - 20, getHeight() - 20);
}
