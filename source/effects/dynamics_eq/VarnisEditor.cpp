/*
 * Draws an equaliser's bands as handles and curves over live spectra and lets the user edit them
 * there or in a strip of controls. The band being edited is held in the effect as selectedBand;
 * the graph, the strip and the band picker read it from there, and the graph and the picker change
 * it and send a change message. The editor answers messages from the effect and the graph by
 * handing the selection to the graph and refreshing the strip. A band must be in use before it
 * becomes the selected one. The graph redraws its picture only when it is marked dirty, the
 * response is stale or a handle has moved.
 */
#include "effects/dynamics_eq/VarnisEditor.h"

#include <cmath>

#include "effects/dynamics_eq/LimiterPanel.h"
#include "effects/dynamics_eq/ParaEQ.h"
#include "shared/globals.h"
#include "ui/FFTUI.h"
#include "ui/LevelIndicators.h"
#include "ui/ParameterMenu.h"
#include "ui/VM_Slider.h"

namespace
{
// Prefers the component's own look-and-feel and falls back to the default one. The result is null
// when neither is a StyleSheet, so callers have to test it before they fetch icons.
StyleSheet* styleOf (juce::Component& c)
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&c.getLookAndFeel()))
        return sheet;
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

/** The style sheet's icon of a filter type (7 and 8 share the peak icon); null for any other number. */
juce::DrawablePath* filterIcon (StyleSheet* sheet, int type)
{
    if (sheet == nullptr || type < 1 || type > 8)
        return nullptr;
    // Types 1 to 6 map to icons 92 to 97, and types 7 and 8 both give 98.
    return sheet->getIcon (type >= 7 ? 98 : 91 + type);
}

// A null effect, the selection value -1 and a number past the last band all give null, so a caller
// needs just one test before it touches the band.
FilterBand* bandOf (VarnisEQAP* eq, int band)
{
    return eq != nullptr && juce::isPositiveAndBelow (band, VarnisEQAP::numBands) ? eq->bands[band] : nullptr;
}

/** Takes a free band into use at 800 Hz, on and designed. */
void takeBandIntoUse (VarnisEQAP* eq, int band)
{
    auto* b = bandOf (eq, band);
    // A band already in use is left alone. Without this test, selecting it again would throw its
    // frequency back to the middle of the range.
    if (b == nullptr || b->inUse.load())
        return;
    if (auto* freq = eq->getControlParameter (VarnisEQAP::freqIndexOf (band)))
        freq->updateValue (0.5f, true, 0.0);
    b->enabled = true;
    b->inUse = true;
    // Comes last, when the frequency and both flags have their new values.
    eq->rebuildFilter (band);
}

/** A copy of a menu with every item id above 0 raised by offset, submenus included. */
juce::PopupMenu raiseIds (const juce::PopupMenu& source, int offset)
{
    juce::PopupMenu out;
    // The iterator is told not to enter submenus. The recursive call below copies them, so walking
    // into them here would list their items a second time at the top level.
    for (juce::PopupMenu::MenuItemIterator it (source, false); it.next();)
    {
        auto item = it.getItem();
        // Id 0 stays 0 because a popup menu returns 0 when it is dismissed; a raised 0 would look
        // like a choice. With offset 10000, item 3 becomes 10003.
        if (item.itemID > 0)
            item.itemID += offset;
        if (item.subMenu != nullptr)
            item.subMenu = std::make_unique<juce::PopupMenu> (raiseIds (*item.subMenu, offset));
        out.addItem (std::move (item));
    }
    return out;
}

// An outline 13 units wide on a baseline at y = 10, with a tall peak at x = 3 and a lower one at x
// = 7. The colour buttons share it and differ in their fill.
juce::Path spectrumIconPath()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 10.0f);
    for (auto pt : {juce::Point<float> (1, 8), {3, 0}, {5, 8}, {6, 8}, {7, 3}, {8, 8}, {12, 8}, {13, 10}})
        p.lineTo (pt);
    return p;
}
/** Colours a spectrum view in one colour (its fill gradient held at that colour across the view). */
void tint (FFTGraphView& view, juce::Colour c)
{
    view.ownerSetsGradient = true;
    // Both ends carry the same colour, so the width has no effect on the look. It is kept at 1 or
    // more so that the two end points differ even before the view has been given a size.
    view.gradient = juce::ColourGradient (c, 0.0f, 0.0f, c, (float) juce::jmax (1, view.getWidth()), 0.0f, false);
}
} // namespace

//==================================================================================================
ParaFreqGraph::FFT_Graph_Options::FFT_Graph_Options (VarnisEQAP* e)
    : eq (e)
{
    // The button does not toggle itself: a click stores the mode, tells the graph and lets
    // refreshUI light the matching button, which makes the three behave as a radio group. The
    // callback may still be empty, since the graph installs it after this panel is built.
    auto setUpDisplay = [this] (juce::TextButton& b, int mode) {
        addAndMakeVisible (b);
        b.onClick = [this, mode] {
            displayMode = mode;
            if (callback)
                callback (displayMode, colourMode);
            refreshUI();
        };
    };
    setUpDisplay (outButton, 0);
    setUpDisplay (inOutButton, 1);
    setUpDisplay (diffButton, 2);

    const auto icon = spectrumIconPath();
    juce::ColourGradient rainbow (juce::Colours::red, 0.0f, 0.0f, juce::Colours::red.withRotatedHue (0.999f), 10.0f, 0.0f, false);
    // Both ends of the gradient are practically red, so without these stops in between the whole
    // icon would come out red.
    for (auto stop : {0.2f, 0.4f, 0.6f, 0.8f})
        rainbow.addColour (stop, juce::Colours::red.withRotatedHue (stop));
    // Holds the icon by reference because it runs only within this constructor. The click handler
    // it installs lives on, and therefore captures just the panel and the mode.
    auto setUpColour = [this, &icon] (juce::DrawableButton& b, int mode, juce::FillType fill) {
        juce::DrawablePath image;
        image.setPath (icon);
        image.setFill (fill);
        // The button takes its own copy of the drawable, so the local image may go out of scope.
        b.setImages (&image);
        addAndMakeVisible (b);
        b.onClick = [this, mode] {
            colourMode = mode;
            if (callback)
                callback (displayMode, colourMode);
            refreshUI();
        };
    };
    const auto text = juce::Colours::white.withAlpha (0.9f);
    setUpColour (spectrumButton, 0, juce::FillType (rainbow));
    setUpColour (monoButton, 1, juce::FillType (text));
    setUpColour (highlightButton, 2, juce::FillType (text.interpolatedWith (juce::Colours::orange, 0.5f)));

    auto setUpLength = [this] (juce::TextButton& b, int index) {
        addAndMakeVisible (b);
        b.onClick = [this, index] {
            lengthIndex = index;
            const auto ms = ParaFreqGraph::lengthMsFor (index);
            // The three analysers share one length, so input, output and difference spectra stay
            // comparable when the graph switches between them.
            for (auto* analyser : {&eq->inputAnalyser, &eq->outputAnalyser, &eq->differenceAnalyser})
                analyser->setResMs (ms, true);
            refreshUI();
        };
    };
    setUpLength (shortButton, 0);
    setUpLength (mediumButton, 1);
    setUpLength (longButton, 2);

    for (auto* b : {&outButton, &inOutButton, &diffButton, &shortButton, &mediumButton, &longButton})
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::lightgrey.withAlpha (0.5f));
}

ParaFreqGraph::FFT_Graph_Options::~FFT_Graph_Options() = default;

// Derives the state of all nine buttons from the three stored choices without notifying, so no
// click handler runs. Code that changes a choice directly has to call this, and has to apply the
// choice to the views or analysers itself.
void ParaFreqGraph::FFT_Graph_Options::refreshUI()
{
    outButton.setToggleState (displayMode == 0, juce::dontSendNotification);
    inOutButton.setToggleState (displayMode == 1, juce::dontSendNotification);
    diffButton.setToggleState (displayMode == 2, juce::dontSendNotification);
    spectrumButton.setToggleState (colourMode == 0, juce::dontSendNotification);
    monoButton.setToggleState (colourMode == 1, juce::dontSendNotification);
    highlightButton.setToggleState (colourMode == 2, juce::dontSendNotification);
    shortButton.setToggleState (lengthIndex == 0, juce::dontSendNotification);
    mediumButton.setToggleState (lengthIndex == 1, juce::dontSendNotification);
    longButton.setToggleState (lengthIndex == 2, juce::dontSendNotification);
    repaint();
}

void ParaFreqGraph::FFT_Graph_Options::resized()
{
    const int w = getWidth(), h = getHeight();
    // The height without the 20 pixel title and 16 pixels of margins is shared by three button
    // rows and three label rows. In the 166 by 200 panel, r is 164 / 6 = 27 and each button is 158
    // / 3 = 52 wide.
    const int r = (h - 16 - 20) / 6;
    const int bw = (w - 8) / 3;
    auto row = [&] (int y, juce::Component& a, juce::Component& b, juce::Component& c) {
        a.setBounds (4, y, bw, r);
        b.setBounds (4 + bw, y, bw, r);
        c.setBounds (4 + 2 * bw, y, bw, r);
        return y + r;
    };
    // Each row starts r below the previous one to leave space for the label that paint puts above
    // it. At a height of 200 the rows start at 47, 105 and 163, and the last ends at 190.
    int bottom = row (20 + r, outButton, inOutButton, diffButton);
    bottom = row (bottom + r + 4, spectrumButton, monoButton, highlightButton);
    row (bottom + r + 4, shortButton, mediumButton, longButton);
}

void ParaFreqGraph::FFT_Graph_Options::paint (juce::Graphics& g)
{
    refreshColors();
    // The panel is drawn brightest as a desktop window, and slightly brighter than normal while
    // the mouse is over it or one of its children.
    const float boost = isOnDesktop() ? 1.5f : (isMouseOverOrDragging (true) ? 1.3f : 1.0f);
    const auto area = getLocalBounds().toFloat();
    g.setColour (findColour (StyleSheet::surfaceColourId).withMultipliedBrightness (boost));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (StyleSheet::edgeColourId).withMultipliedBrightness (boost));
    g.drawRoundedRectangle (area.reduced (1.0f), 4.0f, 1.0f);

    const auto text = findColour (StyleSheet::textColourId);
    g.setColour (text);
    g.setFont (juce::Font (15.0f, juce::Font::italic));
    g.drawText ("Spectrum", 0, 0, getWidth(), 20, juce::Justification::centred);
    g.setColour (text.withAlpha (0.7f));
    g.setFont (juce::Font (13.0f, juce::Font::italic));
    // Each label hangs 15 pixels above the first button of its row, so it follows whatever layout
    // resized chose.
    for (auto [label, anchor] : {std::pair<const char*, juce::Component*> {"type", &outButton}, {"color", &spectrumButton},
                                 {"length", &shortButton}})
        g.drawText (label, 0, anchor->getY() - 15, getWidth(), 15, juce::Justification::centred);
}

//==================================================================================================
ParaFreqGraph::ParaFreqGraph (VarnisEQAP* e)
    : XY_Graph (e, -1, -1),
      eq (e),
      options (e)
{
    inputView = std::make_unique<FFTGraphView> (&eq->inputAnalyser);
    outputView = std::make_unique<FFTGraphView> (&eq->outputAnalyser);
    differenceView = std::make_unique<FFTGraphView> (&eq->differenceAnalyser);
    differenceView->differenceMode = true;

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    showIndicators = false;

    infoButton.setTooltip ("info");
    infoButton.setClickingTogglesState (true);
    infoButton.setToggleState (true, juce::dontSendNotification);
    fftButton.setTooltip ("info");
    fftButton.setClickingTogglesState (true);
    for (auto* b : {&infoButton, &fftButton})
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::lightgrey);
    infoButton.onClick = [this] { markDirty(); };

    addAndMakeVisible (infoButton);
    for (auto* view : {inputView.get(), outputView.get(), differenceView.get()})
    {
        // The views cover the whole graph and lie above the info button. If they took clicks,
        // neither that button nor the band handles underneath could be reached.
        view->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (view);
    }
    // Added after the views so that it, and the options panel added next, stay in front of them.
    addAndMakeVisible (fftButton);
    addChildComponent (options);

    fftButton.onClick = [this] {
        // The panel is placed on each click because the button moves with the graph's width. It is
        // 166 wide and starts 170 to the left, which leaves a gap of 4.
        options.setBounds (fftButton.getX() - 170, fftButton.getY(), 166, 200);
        options.setVisible (fftButton.getToggleState());
        options.toFront (false);
    };
    options.callback = [this] (int display, int colour) { applyViewModes (display, colour); };

    // Without stored settings the graph opens with input and output shown, highlight colouring and
    // a length of 100 ms.
    options.displayMode = (int) eq->settingsTree.getProperty ("fft_display", 1);
    options.colourMode = (int) eq->settingsTree.getProperty ("fft_color", 2);
    options.lengthIndex = (int) eq->settingsTree.getProperty ("fft_length", 1);
    options.refreshUI();

    const auto ms = lengthMsFor (options.lengthIndex);
    for (auto* analyser : {&eq->inputAnalyser, &eq->outputAnalyser, &eq->differenceAnalyser})
        analyser->setResMs (ms, true);
    // refreshUI only lights buttons and does not fire the callback, so the restored modes must be
    // applied to the views here.
    applyViewModes (options.displayMode, options.colourMode);

    eq->addChangeListener (this);
    setFocusedFilter (0);
}

// Stops listening first, then stores the three view choices. The option buttons do not write them
// to the settings, so a choice made while the graph is open is stored when it closes.
ParaFreqGraph::~ParaFreqGraph()
{
    eq->removeChangeListener (this);
    eq->setSetting ("fft_display", options.displayMode);
    eq->setSetting ("fft_color", options.colourMode);
    eq->setSetting ("fft_length", options.lengthIndex);
}

// Averaging length in milliseconds for a button index. An index outside 0 to 2, which a stored
// setting could hold, gives 0.
float ParaFreqGraph::lengthMsFor (int index)
{
    switch (index)
    {
        case 0: return 50.0f;
        case 1: return 100.0f;
        case 2: return 250.0f;
        default: return 0.0f;
    }
}

void ParaFreqGraph::applyViewModes (int display, int colour)
{
    // Display 0 shows the output alone, 1 shows input and output together, and 2 shows the
    // difference alone. The output fades back from 0.9 to 0.5 when it shares the graph with the
    // input.
    inputView->setVisible (display == 1);
    outputView->setVisible (display == 0 || display == 1);
    differenceView->setVisible (display == 2);
    inputView->fadeMultiple = 0.0f;
    outputView->fadeMultiple = display == 0 ? 0.9f : 0.5f;
    differenceView->fadeMultiple = 0.85f;

    // The views take one colour each: the fills' middle colour stands for their gradients.
    const auto m = findColour (StyleSheet::controlColourId).withMultipliedSaturation (0.66f).withBrightness (0.6f);
    // Mode 0 uses a fixed hue for output and difference. Mode 1 gives the output the full control
    // colour. Mode 2 darkens all three views, so that the focused band's colour stands out when
    // refreshGraph tints the visible output or difference view.
    if (colour == 0)
    {
        const auto base = juce::Colour (0xff800080).withSaturation (0.7f).withBrightness (0.45f);
        tint (*outputView, base.withRotatedHue (0.4f));
        tint (*differenceView, base.withRotatedHue (0.4f));
        tint (*inputView, m.withMultipliedBrightness (0.5f));
    }
    else
    {
        tint (*inputView, m.withMultipliedBrightness (0.5f));
        tint (*differenceView, m.withMultipliedBrightness (0.5f));
        tint (*outputView, colour == 1 ? m : m.withMultipliedBrightness (0.5f));
    }
    highlight = colour == 2;
    // The highlight tint is applied while the picture is drawn, so a new colour mode needs a
    // redraw even though no handle moved.
    markDirty();
}

// Condenses the handle positions into one number that can be compared with the one last painted.
// Both the current value and the set position go in, because each has its own handle. The weights
// depend on the index, so equal moves of different parameters add different amounts: index 3 at
// value 800 and position 0.5 adds 800 * 4 + 0.5 * 0.001 * 10 = 3200.005.
double ParaFreqGraph::handleSignature() const
{
    double sum = 0.0;
    for (int k = 0; k < VarnisEQAP::numBands; ++k)
    {
        if (!eq->bands[k]->inUse.load())
            continue;
        for (int index : {VarnisEQAP::freqIndexOf (k), VarnisEQAP::gainIndexOf (k), VarnisEQAP::qIndexOf (k)})
            if (auto* p = eq->getControlParameter (index))
                sum += (double) p->getParamValue() * (double) (index + 1) + (double) p->getValue() * 1.0e-3 * (index + 7);
    }
    return sum;
}

bool ParaFreqGraph::hasFrameToShow() const
{
    // An exact comparison of doubles works here because unchanged parameters repeat the same sums
    // in the same order and give the same result.
    return dirty || eq->isResponseStale() || handleSignature() != paintedSignature;
}

// For changes that the handle signature cannot see, such as focus, colours or size. The flag makes
// refreshGraph draw; a repaint alone would show the old picture again.
void ParaFreqGraph::markDirty()
{
    dirty = true;
    repaint();
}

bool ParaFreqGraph::gainEnabled (int band) const
{
    auto* gain = eq->getControlParameter (VarnisEQAP::gainIndexOf (band));
    return gain != nullptr && gain->isEnabled();
}

// The vertical axis means gain where the band has one and Q where it does not. A drag therefore
// has to be linked again when a band's shape changes or another band gets the focus.
MidiParam* ParaFreqGraph::yParamOf (int band) const
{
    return eq->getControlParameter (gainEnabled (band) ? VarnisEQAP::gainIndexOf (band) : VarnisEQAP::qIndexOf (band));
}

float ParaFreqGraph::getXforF (float frequency) const
{
    // Clamping first keeps the conversion within 20 Hz to 20 kHz, so a frequency beyond either
    // limit is placed at that limit.
    return (float) getWidth() * spectrumRange.convertTo0to1 (juce::jlimit (20.0f, 20000.0f, frequency));
}

// Puts +displayRangeDb at the top edge, 0 dB in the middle and -displayRangeDb at the bottom. In a
// graph 300 high, 0 dB lies at y = 150. Levels outside the range give a y outside the graph.
float ParaFreqGraph::getYforGain (float dB) const
{
    return (float) getHeight() * (displayRangeDb - dB) / (2.0f * displayRangeDb);
}

// The inverse of getYforGain: a quarter of the way down gives half of displayRangeDb. The height
// is raised to at least 1 so that a graph without a size does not divide by zero.
float ParaFreqGraph::getGainforY (float y) const
{
    return displayRangeDb - 2.0f * displayRangeDb * y / (float) juce::jmax (1, getHeight());
}

float ParaFreqGraph::getFilterY (int band) const
{
    return getFilterXY (band, false).y;
}

// Position of one of a band's two handles: setValue picks the stored parameter position, otherwise
// the current value is used. The two part when the current value differs from what the user set. A
// missing parameter gives the origin.
juce::Point<float> ParaFreqGraph::getFilterXY (int band, bool setValue) const
{
    auto* freq = eq->getControlParameter (VarnisEQAP::freqIndexOf (band));
    auto* gain = eq->getControlParameter (VarnisEQAP::gainIndexOf (band));
    auto* q = eq->getControlParameter (VarnisEQAP::qIndexOf (band));
    if (freq == nullptr || gain == nullptr || q == nullptr)
        return {};
    const auto h = (float) getHeight();
    if (setValue)
    {
        const auto x = getXforF (freq->convertFrom0to1 (freq->getValue()));
        // Without gain the height shows Q, with high values at the top: a Q position of 0.25 in a
        // graph 300 high gives y = 225.
        const auto y = gain->isEnabled() ? getYforGain (gain->convertFrom0to1 (gain->getValue())) : h * (1.0f - q->getValue());
        return {x, y};
    }
    const auto x = getXforF (freq->getParamValue());
    const auto y = gain->isEnabled() ? getYforGain (gain->getParamValue())
                                     : h * juce::jlimit (0.0f, 1.0f, 1.0f - q->convertTo0to1 (q->getParamValue()));
    return {x, y};
}

void ParaFreqGraph::setFocusedFilter (int f)
{
    // This test ends the round of messages. The changes sent below make the editor call this
    // method again with the same band, and that second call stops here.
    if (f == focusedFilter)
        return;
    focusedFilter = f;
    // When the selection came from the effect it already equals f, so nothing is written or sent
    // back. Otherwise the band is taken into use before it is selected, so listeners find a
    // working band.
    if (eq->selectedBand.load() != f)
    {
        if (f >= 0)
            takeBandIntoUse (eq, f);
        eq->selectedBand = f;
        eq->sendChangeMessage();
    }
    if (focusChangedCallback)
        focusChangedCallback();
    // The link is made here so that a drag moves this band's parameters. With f at -1 the previous
    // link remains, and mouseDrag ignores drags because no band has the focus.
    if (f >= 0)
        linkXY (eq->getControlParameter (VarnisEQAP::freqIndexOf (f)), yParamOf (f));
    markDirty();
    sendChangeMessage();
}

//==================================================================================================
void ParaFreqGraph::refreshGraph()
{
    // The spectrum views above repaint this graph with them: the picture is drawn again only when it changed.
    if (!hasFrameToShow() && firstImage.getWidth() == getWidth() && firstImage.getHeight() == getHeight())
        return;
    dirty = false;
    // Taken before drawing. If a parameter moves while the picture is being drawn, the next
    // comparison differs and the picture is drawn again.
    paintedSignature = handleSignature();
    frameDue = false;
    auto& image = showSecondImage ? secondImage : firstImage;
    const auto w = (float) getWidth(), h = (float) getHeight();
    if (w < 1.0f || h < 1.0f)
        return;

    juce::Graphics g (image);
    // Lets the drawing below use component coordinates whatever the pixel size of the image.
    g.addTransform (juce::AffineTransform::scale ((float) image.getWidth() / w, (float) image.getHeight() / h));
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));

    // The curves must be brought up to date for this width before they are fetched, because the
    // transform below assumes about one point per pixel.
    eq->refreshResponseCurves (getWidth());
    const auto summed = eq->getFreqResponse (-1);
    const auto points = (float) juce::jmax (2, getWidth());
    // Maps point number and dB to pixels, with the same vertical scale as getYforGain. At a width
    // of 800, point 799 lands at 799 * 800 / 799 = 800, and 0 dB lands at half the height. At
    // least 2 points are assumed so that points - 1 is not zero.
    const auto toScreen = juce::AffineTransform::translation (0.0f, -displayRangeDb)
                              .scaled (w / (points - 1.0f), -h / (2.0f * displayRangeDb));

    for (int k = 0; k < VarnisEQAP::numBands; ++k)
    {
        auto* band = eq->bands[k];
        if (!band->inUse.load())
            continue;
        const bool focused = k == focusedFilter;
        // Colour tells the state: a switched-off band turns grey, and a band without focus is
        // faded on top of that.
        auto c = band->colour;
        if (!band->enabled.load())
            c = c.withSaturation (0.0f).withAlpha (0.66f);
        if (!focused)
            c = c.withMultipliedAlpha (0.3f).withMultipliedSaturation (0.5f);

        if (focused && highlight)
        {
            // The focused band's stretch of the spectrum takes its colour.
            auto* gain = eq->getControlParameter (VarnisEQAP::gainIndexOf (k));
            auto* q = eq->getControlParameter (VarnisEQAP::qIndexOf (k));
            // The further the band is from neutral, the stronger the tint. Gain at its middle
            // position gives 0.5 and at either end 0.5 * 0.9 + 0.5 = 0.95; Q runs from 0.5 to 0.95
            // over its range.
            const float s = gainEnabled (k) ? std::abs (gain->getValue() - 0.5f) * 0.9f + 0.5f : q->getValue() * 0.45f + 0.5f;
            for (auto* view : {outputView.get(), differenceView.get()})
                if (view->isVisible())
                    tint (*view, band->colour.withSaturation (s));
        }

        // The larger handle marks the current value and the smaller one the set value.
        const auto current = getFilterXY (k, false);
        const auto set = getFilterXY (k, true);
        g.setColour (c.withMultipliedAlpha (0.5f));
        g.fillEllipse (current.x - 6.0f, current.y - 6.0f, 12.0f, 12.0f);
        g.setColour (c);
        g.drawEllipse (current.x - 6.0f, current.y - 6.0f, 12.0f, 12.0f, 1.6f);

        const auto c2 = c.withRotatedHue (0.07f).withMultipliedAlpha (0.5f);
        const auto c2Fill = c2.withMultipliedAlpha (0.66f);
        g.setColour (c2Fill);
        g.fillEllipse (set.x - 4.0f, set.y - 4.0f, 8.0f, 8.0f);
        g.setColour (c2);
        g.drawEllipse (set.x - 4.0f, set.y - 4.0f, 8.0f, 8.0f, 1.2f);

        const auto d = current.getDistanceFrom (set);
        // The line starts at the edge of the larger handle and stops 14 pixels short of the
        // smaller one's centre. At a distance of 40 it runs from 6 to 26; at 20 its length would
        // be 0, hence the limit, which also keeps the division below away from zero.
        if (d > 20.0f)
        {
            const auto dir = (set - current) / d;
            g.setColour (c2Fill);
            g.drawLine ({current + dir * 6.0f, current + dir * (d - 14.0f)}, 1.0f);
        }

        // A switched-off band keeps its handles, so it can still be grabbed, but draws no curve.
        if (band->enabled.load())
        {
            auto path = eq->getFreqResponse (k);
            path.applyTransform (toScreen);
            auto stroke = c2;
            if (focused)
            {
                g.setColour (c2.withAlpha (0.5f));
                g.strokePath (path, juce::PathStrokeType (1.0f));
            }
            else
            {
                stroke = c2.withMultipliedAlpha (0.33f).withMultipliedBrightness (0.66f);
            }
            g.setColour (stroke.withAlpha (0.1f));
            g.fillPath (path);
        }
    }

    // Drawn after the bands so that the combined response lies on top of their fills.
    auto sum = summed;
    sum.applyTransform (toScreen);
    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.66f));
    g.strokePath (sum, juce::PathStrokeType (1.3f));
}

void ParaFreqGraph::paintInfo (juce::Graphics& g)
{
    // The spectrum options button depends on both the info switch and the height, so in a low
    // graph it stays hidden even with the info on.
    fftButton.setVisible (infoButton.getToggleState() && getHeight() > 100);
    if (!infoButton.getToggleState())
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto text = findColour (StyleSheet::textColourId);
    g.setFont (12.0f);
    for (auto f : {50.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 15000.0f})
    {
        const auto x = getXforF (f);
        g.setColour (text.withAlpha (0.15f));
        g.drawVerticalLine ((int) x, 0.0f, h);
        g.setColour (text.withAlpha (0.45f));
        // Frequencies below 1000 are written as whole hertz, the others in thousands with a k.
        const auto label = f >= 1000.0f ? juce::String (f / 1000.0f, 0) + "k" : juce::String ((int) f);
        g.drawText (label, juce::Rectangle<float> (x + 2.0f, h - 14.0f, 30.0f, 12.0f), juce::Justification::centredLeft, false);
    }
    // Lines beyond displayRangeDb get a y outside the graph and are clipped, so the list needs no
    // adjusting when the range is smaller.
    for (auto dB : {-24.0f, -18.0f, -12.0f, -6.0f, 0.0f, 6.0f, 12.0f, 18.0f, 24.0f})
    {
        const auto y = getYforGain (dB);
        g.setColour (text.withAlpha (0.15f));
        g.drawHorizontalLine ((int) y, 10.0f, w - 2.0f);
        g.setColour (text.withAlpha (0.45f));
        g.drawText (juce::String ((int) dB), juce::Rectangle<float> (2.0f, y - 14.0f, 30.0f, 12.0f),
                    juce::Justification::centredRight, false);
    }
}

void ParaFreqGraph::resized()
{
    XY_Graph::resized();
    for (auto* view : {inputView.get(), outputView.get(), differenceView.get()})
        view->setBounds (getLocalBounds());
    infoButton.setBounds (getWidth() - 24, 4, 20, 20);
    fftButton.setBounds (getWidth() - 24, 24, 20, 20);
    fftButton.setVisible (getHeight() > 100);
    markDirty();
}

//==================================================================================================
void ParaFreqGraph::mouseDown (const juce::MouseEvent& e)
{
    // A press on the graph also serves to close the options panel, and its button has to be reset
    // to match.
    options.setVisible (false);
    fftButton.setToggleState (false, juce::dontSendNotification);
    // Cleared directly, so that setFocusedFilter does its full work even for the band that was
    // already focused and links its present vertical parameter again.
    focusedFilter = -1;

    for (int k = 0; k < VarnisEQAP::numBands; ++k)
    {
        if (!eq->bands[k]->inUse.load())
            continue;
        // Either handle can be grabbed within 16 pixels. Where handles overlap, the band with the
        // lowest number wins because the loop stops at the first hit.
        if (getFilterXY (k, true).getDistanceFrom (e.position) < 16.0f || getFilterXY (k, false).getDistanceFrom (e.position) < 16.0f)
        {
            setFocusedFilter (k);
            // Opens the gesture on both linked parameters before the first drag value arrives, so
            // the two axes are treated as one continuous move. This has to follow
            // setFocusedFilter, which sets the links.
            if (auto* x = xParam.get())
                x->startGesture();
            if (auto* y = yParam.get())
                y->startGesture();
            break;
        }
    }

    if (focusedFilter >= 0 && (e.mods.isCtrlDown() || e.mods.isRightButtonDown()))
        showMenu();
    markDirty();
    sendChangeMessage();
}

void ParaFreqGraph::mouseDrag (const juce::MouseEvent& e)
{
    // Right-button drags are left out because that button opens the menu, and the band should not
    // move under it.
    if (focusedFilter < 0 || e.mods.isRightButtonDown())
        return;
    XY_Graph::mouseDrag (e);
    markDirty();
    sendChangeMessage();
}

void ParaFreqGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The click's horizontal position from 0 to 1, used directly as the position of the frequency
    // parameter.
    const auto p = juce::jlimit (0.0f, 1.0f, e.position.x / (float) juce::jmax (1, getWidth()));
    focusedFilter = -1;

    for (int k = 0; k < VarnisEQAP::numBands; ++k)
    {
        if (!eq->bands[k]->inUse.load())
            continue;
        auto* freq = eq->getControlParameter (VarnisEQAP::freqIndexOf (k));
        // A double click near a handle focuses that band instead of adding another. The reach is 5
        // percent of the width, so 40 pixels in a graph 800 wide, and 10 pixels up or down.
        if (std::abs (freq->getValue() - p) < 0.05f && std::abs (e.position.y - getFilterY (k)) < 10.0f)
        {
            setFocusedFilter (k);
            return;
        }
    }

    int free = -1;
    for (int k = 0; k < VarnisEQAP::numBands && free < 0; ++k)
        if (!eq->bands[k]->inUse.load())
            free = k;
    // With every band in use a double click on an empty spot changes nothing in the effect.
    if (free < 0)
        return;

    auto* band = eq->bands[free];
    band->enabled = true;
    // Must be set before setFocusedFilter is called below. That method may call takeBandIntoUse,
    // which would otherwise move the band from the clicked frequency to the middle of the range.
    band->inUse = true;
    eq->getControlParameter (VarnisEQAP::freqIndexOf (free))->updateValue (p, true, 0.0);
    eq->getControlParameter (VarnisEQAP::gainIndexOf (free))->setParamValue (getGainforY (e.position.y));
    eq->rebuildFilter (free);
    setFocusedFilter (free);
    eq->selectedBand = free;
    // Needed in addition to setFocusedFilter, which sends nothing for the effect when the band was
    // already selected. That happens when a removed band, which stays selected, is brought back by
    // a double click.
    eq->sendChangeMessage();
    sendChangeMessage();
}

void ParaFreqGraph::showMenu()
{
    auto* x = xParam.get();
    if (x == nullptr)
        return;
    juce::PopupMenu menu;
    // Both parameter menus number their items alike, so each gets its own range: item 3 returns
    // 10003 for the horizontal parameter and 20003 for the vertical one.
    menu.addSubMenu (x->getName (100), raiseIds (getMidiParamMenu (x, false), 10000));
    if (auto* y = yParam.get())
        menu.addSubMenu (y->getName (100), raiseIds (getMidiParamMenu (y, false), 20000));
    // The menu is asynchronous and may outlast the graph. forComponent watches the component and
    // passes null to the callback if it has been deleted by then.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        juce::ModalCallbackFunction::forComponent (FreqGraphMenuCallback, this));
}

void FreqGraphMenuCallback (int result, ParaFreqGraph* graph)
{
    if (graph == nullptr)
        return;
    // A dismissed menu returns 0, which falls in neither range and does nothing.
    if (result >= 10000 && result < 20000)
        midiParamMenuCallback (result - 10000, graph->xParam.get(), graph);
    else if (result >= 20000)
        midiParamMenuCallback (result - 20000, graph->yParam.get(), graph);
}

//==================================================================================================
VarnisEditor::FilterBandControls::FilterBandControls (VarnisEQAP* e)
    : eq (e)
{
    // The knobs need a parameter to start with, so they are built on band 0; refreshUI moves them
    // to the selected band.
    freqKnob = std::make_unique<VM_Slider> (eq->getControlParameter (VarnisEQAP::freqIndexOf (0)));
    gainKnob = std::make_unique<VM_Slider> (eq->getControlParameter (VarnisEQAP::gainIndexOf (0)));
    qKnob = std::make_unique<VM_Slider> (eq->getControlParameter (VarnisEQAP::qIndexOf (0)));
    for (auto [knob, name] : {std::pair<VM_Slider*, const char*> {freqKnob.get(), "Freq"}, {gainKnob.get(), "Gain"}, {qKnob.get(), "Q"}})
    {
        knob->setName (name);
        knob->style = 7;
        knob->refreshLabel();
        addAndMakeVisible (knob);
    }

    if (auto* sheet = styleOf (*this))
    {
        enableButton.setImages (&sheet->powerIcon, nullptr, nullptr, nullptr, &sheet->powerOnIcon);
        for (int i = 0; i < (int) std::size (typeIds); ++i)
            if (auto* icon = filterIcon (sheet, typeIds[i]))
                typeBox.addIconItem (*icon, typeIds[i]);
    }
    enableButton.setClickingTogglesState (true);
    // The item ids are the numbers of filter stages at 12 dB per octave each, so the handler can
    // store an id straight into numStages.
    orderBox.addItem ("12 dB/Oct", 1);
    orderBox.addItem ("24 dB/Oct", 2);
    orderBox.addItem ("48 dB/Oct", 4);
    orderBox.addItem ("96 dB/Oct", 8);
    leftButton.setClickingTogglesState (true);
    rightButton.setClickingTogglesState (true);

    for (juce::Component* c : std::initializer_list<juce::Component*> {&enableButton, &typeBox, &orderBox, &leftButton, &rightButton, &removeButton})
        addAndMakeVisible (c);

    enableButton.onClick = [this] {
        if (auto* band = bandOf (eq, selectedBand()))
        {
            // The button has already toggled itself when this runs, so its state is the new one.
            band->enabled = enableButton.getToggleState();
            eq->moveFilter (selectedBand());
            eq->refreshResponseCurves (juce::jmax (1, getWidth()));
        }
    };
    removeButton.onClick = [this] {
        if (auto* band = bandOf (eq, selectedBand()))
        {
            // Only the in-use flag is cleared. The band stays selected and its parameters keep
            // their values.
            band->inUse = false;
            eq->refreshResponseCurves (juce::jmax (1, getWidth()));
        }
    };
    typeBox.onChange = [this] {
        auto* band = bandOf (eq, selectedBand());
        const int id = juce::isPositiveAndBelow (typeBox.selectedIndex, typeBox.itemIds.size()) ? typeBox.itemIds[typeBox.selectedIndex] : 0;
        // No type is not a filter shape: leave the band as it is.
        if (band == nullptr || id <= 0)
            return;
        band->filterType = id;
        // The new shape may give the band a gain or take it away, and another Q range.
        eq->rebuildFilter (selectedBand());
        // Follows rebuildFilter because the layout asks whether the gain parameter is enabled,
        // which may have changed with the shape.
        refreshUI();
    };
    orderBox.onChange = [this] {
        auto* band = bandOf (eq, selectedBand());
        const int id = orderBox.getSelectedId();
        if (band == nullptr || id <= 0)
            return;
        band->numStages = id;
        eq->rebuildFilter (selectedBand());
    };
    leftButton.onClick = [this] {
        if (auto* band = bandOf (eq, selectedBand()))
            band->leftEnabled = leftButton.getToggleState();
    };
    rightButton.onClick = [this] {
        if (auto* band = bandOf (eq, selectedBand()))
            band->rightEnabled = rightButton.getToggleState();
    };

    setRepaintsOnMouseActivity (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (true);
    refreshUI();
    eq->addChangeListener (this);
}

VarnisEditor::FilterBandControls::~FilterBandControls()
{
    eq->removeChangeListener (this);
}

int VarnisEditor::FilterBandControls::selectedBand() const
{
    return eq->selectedBand.load();
}

// Answers true when no band is selected, so the strip falls back to the layout with three knobs.
bool VarnisEditor::FilterBandControls::gainShown() const
{
    const int k = selectedBand();
    auto* gain = k >= 0 ? eq->getControlParameter (VarnisEQAP::gainIndexOf (k)) : nullptr;
    return gain == nullptr || gain->isEnabled();
}

// Points the knobs, buttons and colours at the selected band. With no valid band they keep what
// they last showed, and only the layout and painting are renewed.
void VarnisEditor::FilterBandControls::refreshUI()
{
    const int k = selectedBand();
    if (auto* band = bandOf (eq, k))
    {
        const auto c = band->colour;
        enableButton.setColour (juce::TextButton::buttonColourId, c.withMultipliedBrightness (0.5f));
        enableButton.setColour (juce::TextButton::buttonOnColourId, c);
        enableButton.setToggleState (band->enabled.load(), juce::dontSendNotification);

        freqKnob->setMidiParam (eq->getControlParameter (VarnisEQAP::freqIndexOf (k)), false);
        gainKnob->setMidiParam (eq->getControlParameter (VarnisEQAP::gainIndexOf (k)), false);
        qKnob->setMidiParam (eq->getControlParameter (VarnisEQAP::qIndexOf (k)), false);

        for (auto* b : {&leftButton, &rightButton})
        {
            b->setColour (juce::TextButton::buttonColourId, c.withMultipliedBrightness (0.5f));
            b->setColour (juce::TextButton::buttonOnColourId, c.withMultipliedBrightness (0.9f));
            b->setColour (juce::TextButton::textColourOnId, c.withMultipliedBrightness (2.5f));
            b->setColour (juce::TextButton::textColourOffId, c);
        }
        leftButton.setToggleState (band->leftEnabled.load(), juce::dontSendNotification);
        rightButton.setToggleState (band->rightEnabled.load(), juce::dontSendNotification);

        // A band of type 7 shows as peak, the shape it filters with.
        const int type = band->filterType.load() == 7 ? 8 : band->filterType.load();
        // Written straight into the field, so the change handler does not run and rebuild the
        // filter; the box then has to be repainted by hand. A type that is not in the list gives
        // -1, which the handler treats as no type.
        typeBox.selectedIndex = typeBox.itemIds.indexOf (type);
        typeBox.repaint();
        orderBox.setSelectedId (band->numStages.load(), juce::sendNotificationAsync);

        for (juce::Component* target : std::initializer_list<juce::Component*> {this, freqKnob.get(), gainKnob.get(), qKnob.get()})
        {
            target->setColour (StyleSheet::backgroundColourId, c.withMultipliedBrightness (0.25f));
            target->setColour (StyleSheet::controlColourId, c.withMultipliedBrightness (0.7f));
            target->setColour (StyleSheet::surfaceColourId, c.withMultipliedBrightness (0.5f));
        }
        gainKnob->setVisible (gainShown());
    }
    // The gain knob may have appeared or gone, which changes the width of the other knobs.
    resized();
    repaint();
}

void VarnisEditor::FilterBandControls::paint (juce::Graphics& g)
{
    auto* band = bandOf (eq, selectedBand());
    const auto c = band != nullptr ? band->colour : juce::Colour (0xff555555);
    g.fillAll (c.withBrightness (0.5f).withAlpha (0.5f));
}

void VarnisEditor::FilterBandControls::resized()
{
    const int w = getWidth(), h = getHeight();
    // Square buttons of side b, centred with a margin c. A strip 20 high gives b = 17 and c = 1;
    // one 30 high gives b = 22 and c = 4.
    const int b = juce::jmax (h - 8, 17);
    const int c = (h - b) / 2;
    enableButton.setBounds (c, c, b, b);
    typeBox.setBounds (enableButton.getRight(), c, 2 * b, b);
    orderBox.setBounds (typeBox.getRight(), c, 75, b);
    const int m = orderBox.getRight();
    if (gainShown())
    {
        // The knobs share what is left after six gaps and the three square buttons at the right.
        // For a strip of 748 by 20, m is 127 and f = (748 - 127 - 6 - 51) / 3 = 188, so the remove
        // button ends at 747.
        const int f = (w - m - 6 * c - 3 * b) / 3;
        freqKnob->setBounds (c + m, c, f, b);
        gainKnob->setBounds (c + freqKnob->getRight(), c, f, b);
        qKnob->setBounds (c + gainKnob->getRight(), c, f, b);
    }
    else
    {
        // With the gain knob gone there is one gap less, and two knobs share the space: in the
        // same strip f = (748 - 127 - 5 - 51) / 2 = 282.
        const int f = (w - m - 5 * c - 3 * b) / 2;
        freqKnob->setBounds (c + m, c, f, b);
        qKnob->setBounds (c + freqKnob->getRight(), c, f, b);
    }
    leftButton.setBounds (c + qKnob->getRight(), c, b, b);
    rightButton.setBounds (c + b + qKnob->getRight(), c, b, b);
    removeButton.setBounds (2 * c + 2 * b + qKnob->getRight(), c, b, b);
}

//==================================================================================================
VarnisEditor::FilterSelectorCombo::FilterSelectorCombo (VarnisEQAP* e)
    : VM_ComboBox ("Filter Select"),
      eq (e)
{
    setTextWhenNothingSelected ("filter");
}

// Lists all bands, including those not in use, because picking one of those is a way to take it
// into use. Switched-off bands appear almost grey.
juce::PopupMenu VarnisEditor::FilterSelectorCombo::buildMenu() const
{
    juce::PopupMenu menu;
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    for (int k = 0; k < VarnisEQAP::numBands; ++k)
    {
        auto* band = eq->bands[k];
        auto colour = band->colour;
        if (!band->enabled.load())
            colour = colour.withMultipliedSaturation (0.05f);
        juce::PopupMenu::Item item (juce::String (k + 1));
        // Shifted by one because 0 is the result of a dismissed menu.
        item.itemID = k + 1;
        item.colour = colour;
        item.isTicked = eq->selectedBand.load() == k;
        if (auto* icon = filterIcon (sheet, band->filterType.load()))
        {
            // Each item gets its own drawable with a copy of the path, since the style sheet's
            // icon is shared and must keep its colours.
            auto image = std::make_unique<juce::DrawablePath>();
            image->setPath (icon->getPath());
            image->setStrokeFill (colour);
            image->setStrokeType (juce::PathStrokeType (1.5f));
            image->setFill (colour.withAlpha (0.2f));
            item.image = std::move (image);
        }
        menu.addItem (std::move (item));
    }
    return menu;
}

void VarnisEditor::FilterSelectorCombo::showPopup()
{
    buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                               juce::ModalCallbackFunction::forComponent (myMenuCallback, this));
}

// Receives null if the selector was deleted while its menu was open. Result 1 stands for band 0;
// choosing the band already selected changes nothing.
void myMenuCallback (int result, VarnisEditor::FilterSelectorCombo* selector)
{
    if (selector == nullptr)
        return;
    auto* eq = selector->eq;
    const int band = result - 1;
    if (result != 0 && juce::isPositiveAndBelow (band, VarnisEQAP::numBands) && band != eq->selectedBand.load())
    {
        // Made usable before it is selected, the same order as in the graph.
        takeBandIntoUse (eq, band);
        eq->selectedBand = band;
        eq->sendChangeMessage();
    }
    // Also runs after a dismissed menu, so the box leaves its open state either way.
    selector->hidePopup();
    selector->repaint();
}

void VarnisEditor::FilterSelectorCombo::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ComboBox::backgroundColourId));
    auto* band = bandOf (eq, eq->selectedBand.load());
    if (band == nullptr)
    {
        g.setColour (juce::Colours::grey);
        g.drawText ("filter", getLocalBounds(), juce::Justification::centred, false);
        return;
    }
    const auto area = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (band->colour.withAlpha (0.3f));
    g.fillEllipse (area);
    g.setColour (band->colour);
    g.drawEllipse (area, 1.5f);
    g.drawText (juce::String (eq->selectedBand.load() + 1), area, juce::Justification::centred, false);
}

//==================================================================================================
VarnisEditor::VarnisEditor (VarnisEQAP* e)
    : eq (e),
      graph (e),
      bandSelector (e),
      bandControls (e)
{
    mixKnob = std::make_unique<VM_Slider> (eq->getControlParameter (VarnisEQAP::mixIndex));
    mixKnob->style = 7;
    limiterControl = std::make_unique<LimiterPanel> (eq->limiter);
    meter = std::make_unique<AudioLevelIndicator> (&eq->outNode, "Gain");
    meter->addSliderParam (eq->getControlParameter (VarnisEQAP::postGainIndex), false);
    columnToggle.setClickingTogglesState (true);

    setName ("Para EQ UI");
    getProperties().set ("miniview", true);

    eq->addChangeListener (this);
    // The graph is heard as well as the effect, so focus changes and drags that start there
    // refresh the strip too.
    graph.addChangeListener (this);

    for (juce::Component* c : std::initializer_list<juce::Component*> {mixKnob.get(), &bandControls, &graph, &columnToggle, &bandSelector,
                                                                       meter.get(), limiterControl.get()})
        addAndMakeVisible (c);
    setWantsKeyboardFocus (true);

    // Triggers resized, which places all the child components, so they must exist by this point.
    setSize (800, 400);
    refreshUI();
}

VarnisEditor::~VarnisEditor()
{
    // Both links are cut before the members are destroyed, so no message can reach a
    // half-destroyed editor.
    graph.removeChangeListener (this);
    eq->removeChangeListener (this);
}

void VarnisEditor::refreshUI()
{
    bandControls.refreshUI();
    limiterControl->repaint();
    resized();
    repaint();
}

void VarnisEditor::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
}

void VarnisEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The sender does not matter, because the selection is read from the effect each time. The
    // call ends early when the graph already has this band in focus.
    graph.setFocusedFilter (eq->selectedBand.load());
    refreshUI();
}

void VarnisEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    // Below 800 by 400 the graph takes the whole area and is brought to the front, covering the
    // other controls, which keep their old bounds behind it.
    if (W < 800 || H < 400)
    {
        graph.setBounds (0, 0, W, H);
        graph.toFront (false);
        return;
    }

    const bool wide = columnToggle.getToggleState();
    columnToggle.setButtonText (wide ? ">>" : "<<");
    const int s = (int) (0.05f * (float) H);
    bandSelector.setBounds (0, H - s - 4, s, s);
    bandControls.setBounds (bandSelector.getRight() + 4, H - s - 4, W - 28 - (bandSelector.getRight() + 4), s);
    // The right-hand column is 24 wide, or 70 when widened, plus a gap of 4. At 800 by 400 in the
    // narrow form, s is 20, the graph measures 772 by 372 and the column starts at 776.
    graph.setBounds (0, 0, W - (wide ? 70 : 24) - 4, H - s - 8);
    const int g = graph.getRight() + 4;
    const int gh = graph.getHeight();
    if (wide)
    {
        mixKnob->setBounds (W - 60, graph.getY() + 10, 50, 50);
        meter->setBounds (W - 50, gh / 5 + 4, 30, 2 * gh / 5);
        limiterControl->setBounds (g, meter->getBottom() + 4, W - g - 4, 2 * gh / 5 - 30);
    }
    else
    {
        mixKnob->setBounds (g, graph.getY(), W - g, gh / 5);
        meter->setBounds (g, mixKnob->getBottom() + 4, W - g, 2 * gh / 5);
        // The 28 taken off leaves room for the column switch. With the graph 372 high, the limiter
        // runs from 230 to 350 and the switch starts at 352.
        limiterControl->setBounds (g, meter->getBottom() + 4, W - g, 2 * gh / 5 - 28);
    }
    columnToggle.setBounds (g, graph.getBottom() - 20, 20, 20);
}
