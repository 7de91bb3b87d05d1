/*
 * Draws the glitch effect's editor: a picture of the recording with the current loop marked, and
 * around it the step pattern, level meters, filter and LFO graphs, envelope panel and knobs. The
 * viewer polls the values the audio thread publishes and repaints when they differ from those last
 * painted. The editor builds one knob per parameter in parameter order, so the processor's indices
 * also find knobs, and resized decides which of them get a place. Its views point into the
 * processor, which must outlive them.
 */
#include "effects/character/DozozoZezizizUI.h"

#include "effects/character/CharacterViews.h"
#include "effects/dynamics_eq/PanelDrawing.h"
#include "modulation/WaveGenMod.h"

#include <cmath>

namespace
{
using G = GlitchProcessor;
constexpr int lfoFreqKnob = G::filterFirstIndex + AutoFilterProcessor::lfoFreqIndex; // 16
// Relies on amplitude and skew following frequency, the order in which the processor links its
// LFO.
constexpr int lfoAmpKnob = lfoFreqKnob + 1;                                           // 17
constexpr int lfoSkewKnob = lfoFreqKnob + 2;                                          // 18
constexpr int filterResKnob = G::filterFreqIndex + 1;                                 // 14
} // namespace

//==================================================================================================
StutterViewer::StutterViewer (GlitchProcessor* p)
    : processor (p)
{
    // An opaque component must cover its whole area, which is why paint fills the background
    // before it can return early on a small size.
    setOpaque (true);
    setWantsKeyboardFocus (false);
    startTimer (100);
}

StutterViewer::~StutterViewer()
{
    stopTimer();
}

double StutterViewer::shownState() const
{
    // Folds the five published values into one number that serves only to be compared. The
    // different weights keep an equal and opposite move of start and end from cancelling: +100 and
    // -100 still change the sum by 0.4.
    return processor->getRecordLength() * 1.0e-3 + processor->shownLoopStart.load() * 3.0e-3
           + processor->shownLoopEnd.load() * 7.0e-3 + processor->shownReadPosition.load()
           + processor->shownMeasureLength.load() * 1.1e-2;
}

void StutterViewer::timerCallback()
{
    // lastShownState is set in paint, not here, so the request is repeated at each tick until a
    // paint has really happened.
    if (shownState() != lastShownState)
    {
        ++repaintsAsked;
        repaint();
    }
}

void StutterViewer::paintProfile (juce::Graphics& g, float w, float h)
{
    const int length = processor->getRecordLength();
    // Storage is replaced on the message thread, which also paints, so this pointer stays valid
    // for the whole drawing.
    const float* samples = length > 0 ? processor->recordStorage.getChannel (0) : nullptr;
    // Samples per pixel column: 176400 over 416 pixels gives 424. With fewer samples than pixels
    // this is 0 and the profile is a flat line.
    const int window = length / juce::jmax (1, (int) w);

    const auto base = findColour (StyleSheet::darkBackgroundColourId)
                          .withRotatedHue (0.1f)
                          .withBrightness (0.7f)
                          .withSaturation (0.7f);

    juce::Path outline;
    juce::ColourGradient fill (base.withAlpha (0.0f), 0.0f, 0.0f, base.withAlpha (0.0f), w, 0.0f, false);
    juce::Array<juce::Point<float>> points;
    // Leaves out the outermost columns, where the gradient already has its transparent ends.
    for (int x = (int) w - 2; x >= 1; --x)
    {
        float v = 0.0f;
        if (samples != nullptr && window > 0)
        {
            const int start = (int) ((double) length * x / w);
            double sum = 0.0;
            const int end = juce::jmin (length, start + window);
            for (int i = start; i < end; ++i)
                sum += (double) samples[i] * samples[i];
            const double rms = std::sqrt (sum / juce::jmax (1, end - start));
            // Maps loudness on a log scale: an RMS of 1 gives 9/15 = 0.6, and 1/512 or less gives
            // 0. Silence is tested first because its logarithm is minus infinity.
            v = rms > 0.0 ? juce::jmax (0.0f, (float) ((std::log2 (rms) + 9.0) / 15.0)) : 0.0f;
        }
        points.add ({(float) x, h / 2.0f - v * h / 2.0f});
        // Fades the colour towards both sides: full at the centre, half at a quarter of the width,
        // nothing at the edges.
        const float dim = 1.0f - std::abs ((float) x - w / 2.0f) * 2.0f / w;
        const auto colour = base.withRotatedHue ((1.0f - v) * 0.3f).withBrightness (juce::jlimit (0.0f, 1.0f, 0.2f + 0.8f * v));
        fill.addColour (juce::jlimit (0.0, 1.0, (double) x / w), colour.withMultipliedAlpha (juce::jmax (0.0f, dim)));
    }

    // A width below 3 pixels gives no columns, and the path needs a first point.
    if (points.isEmpty())
        return;

    // The upper outline right to left, then mirrored about the centre line back to the right.
    outline.startNewSubPath (points.getFirst());
    for (auto& p : points)
        outline.lineTo (p);
    for (int i = points.size(); --i >= 0;)
        outline.lineTo (points[i].x, h - points[i].y);
    outline.closeSubPath();

    g.setGradientFill (fill);
    g.fillPath (outline);
    g.setColour (base.withAlpha (0.5f));
    g.drawHorizontalLine ((int) (h / 2.0f), 0.0f, w);
    g.setGradientFill (fill);
    g.strokePath (outline, juce::PathStrokeType (1.5f));
}

void StutterViewer::paint (juce::Graphics& g)
{
    lastShownState = shownState();
    refreshColors();

    const auto background = findColour (StyleSheet::darkBackgroundColourId);
    g.fillAll (background);
    const float w = (float) getWidth(), h = (float) getHeight();
    if (w < 50.0f || h < 10.0f)
        return;

    paintProfile (g, w, h);

    const int m = processor->shownMeasureLength.load();
    if (m > 0)
    {
        // Ring positions span two measures, so they are folded onto one: 110250 in a measure of
        // 88200 lands at a quarter of the width.
        const float start = (float) (processor->shownLoopStart.load() % m) / (float) m * w;
        const float end = (float) (processor->shownLoopEnd.load() % m) / (float) m * w;
        g.setColour (findColour (StyleSheet::controlColourId));
        g.drawVerticalLine ((int) start, 2.0f, h - 2.0f);
        g.drawVerticalLine ((int) end, 2.0f, h - 2.0f);
        g.setColour (background.withAlpha (0.75f));
        // Darkens what lies outside the loop, after the profile so that it covers it. If the loop
        // runs over the measure's end, say from 0.75 to 0.25 of the width, the outside is the
        // piece between. Equal bounds, as for a loop of one whole measure, darken nothing.
        if (start < end)
        {
            g.fillRect (0.0f, 0.0f, start, h);
            g.fillRect (end, 0.0f, w - end, h);
        }
        else
        {
            g.fillRect (end, 0.0f, start - end, h);
        }
    }

    g.setColour (findColour (StyleSheet::highlightColourId));
    g.drawVerticalLine ((int) (processor->getPlayPosPercent() * w), 0.0f, h);

    paintShine (g, this);
    paintBevel (g, this, getWidth(), getHeight());

    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.6f));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("Input", juce::Rectangle<float> (4.0f, 2.0f, 50.0f, 12.0f), juce::Justification::centredLeft, true);
}

//==================================================================================================
DozozoZezizizUI::DozozoZezizizUI (GlitchProcessor* p)
    : processor (p), viewer (p), pattern (&p->sequencer, &p->getInstancePlayHead()), dryMeter (&p->dryNode, "Volume"), wetMeter (&p->wetNode, "Volume")
{
    // Named after its effect, so that the frame and accessibility clients can tell editors apart.
    setName (processor->getName());
    filterGraph.reset (processor->filter.createFilterGraph());
    envelopePanel = CharacterViews::createEnvelopePanel (&processor->envelope);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (true);

    addAndMakeVisible (viewer);
    addAndMakeVisible (pattern);
    pattern.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    // Each meter carries the gain slider of its stage, under its own caption.
    auto addGain = [this] (AudioLevelIndicator& meter, int index, const char* name, const char* caption) {
        // The parameter and its slider are named separately: the wet stage stays "Wet" as a
        // parameter while its slider reads "Glitches". The slider is checked because the meter
        // creates it, not this code.
        if (auto* param = processor->getControlParameter (index))
        {
            param->setName (name);
            meter.addSliderParam (param, false);
            if (meter.slider != nullptr)
            {
                meter.slider->setName (caption);
                meter.slider->refreshLabel();
            }
        }
        addAndMakeVisible (meter);
    };
    addGain (dryMeter, G::dryIndex, "Thru", "Thru");
    addGain (wetMeter, G::wetIndex, "Wet", "Glitches");

    addAndMakeVisible (*filterGraph);
    CharacterViews::showFilterTypeSelector (filterGraph.get());

    // The processor made this LFO and marked it built in; the editor only shows it.
    auto lfo = processor->getOrCreateModFor (AutoMod::LFO, nullptr);
    lfoGraph = CharacterViews::createWaveGraph (dynamic_cast<WaveGenMod*> (lfo.get()));
    addAndMakeVisible (*lfoGraph);
    CharacterViews::refreshWaveGraph (lfoGraph.get());
    // Dragging in the graph sets the LFO's frequency along X and its amplitude along Y.
    CharacterViews::linkGraph (lfoGraph.get(), processor->getControlParameter (lfoFreqKnob),
                               processor->getControlParameter (lfoAmpKnob));

    // Knob i belongs to parameter i, which the index lookups below rely on. Those that resized
    // never places, such as the envelope's, keep empty bounds and stay unseen.
    for (int i = 0; i < processor->getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new VM_Slider (processor->getControlParameter (i))));

    const std::pair<int, const char*> captions[] = {
        {G::dryIndex, "Thru"},        {G::wetIndex, "Wet"},           {G::reverseChanceIndex, "Reverse"},
        {G::pitchChanceIndex, "Chance"}, {G::pitchShiftIndex, "Amount"}, {G::pitchRampIndex, "Ramp"},
        {G::filterFreqIndex, "Freq"}, {filterResKnob, "Res"},         {lfoFreqKnob, "Freq"},
        {lfoAmpKnob, "%"},            {lfoSkewKnob, "Skew"}};
    for (const auto& [index, caption] : captions)
        if (auto* knob = knobs[index])
        {
            knob->setName (caption);
            knob->refreshLabel();
        }
    // The range from Length to Pitch Ramp is the eight knobs of the bottom row; the others are
    // laid out as narrow strips along the graphs.
    for (int i = G::lengthIndex; i <= G::pitchRampIndex; ++i)
        if (auto* knob = knobs[i])
            knob->forceRotary = true;

    addAndMakeVisible (*envelopePanel);
    // Setting the size calls resized at once, so this comes last, when the graphs, panel and knobs
    // it positions exist.
    setSize (720, 300);
}

DozozoZezizizUI::~DozozoZezizizUI()
{
    envelopePanel.reset();
    lfoGraph.reset();
    filterGraph.reset();
    knobs.clear();
}

void DozozoZezizizUI::resized()
{
    const int W = getWidth(), H = getHeight();
    // Below this size the subtractions underneath could give negative widths, so the previous
    // layout stays.
    if (W < 50 || H < 50)
        return;
    auto place = [this] (int index, int x, int y, int w, int h) {
        if (auto* k = knobs[index])
            k->setBounds (x, y, w, h);
    };

    // The meters are as wide as their captions ("Glitches" whole).
    const int meterWidth = 44;
    dryMeter.setBounds (0, 0, meterWidth, (int) (H * 0.67));
    wetMeter.setBounds (W - meterWidth, 0, meterWidth, (int) (H * 0.67));

    const int x0 = dryMeter.getWidth() + 4;
    // At 720 by 300, x0 is 48 and the middle column 416 wide, two thirds of the space between the
    // meters; the graphs share the rest.
    const int cw = (W - 2 * x0) * 2 / 3;
    viewer.setBounds (x0, 0, cw, H * 2 / 9 - 4);
    pattern.setBounds (x0, viewer.getBottom() + 4, cw, (int) (H * 0.5));

    // The gap leaves room for the titles, which paint draws in the 10 pixels above the knobs; a
    // smaller gap would push them into the pattern.
    const int ky = pattern.getBottom() + 8 + 12;
    const int kw = (int) ((cw - 4) * 0.125);
    const int grain[] = {G::lengthIndex, G::repeatsIndex, G::decayIndex, G::panIndex};
    // Reverse is placed last although its index comes first, so that the three pitch knobs stand
    // together under their title.
    const int pitch[] = {G::pitchChanceIndex, G::pitchShiftIndex, G::pitchRampIndex, G::reverseChanceIndex};
    const int x1 = x0 + 4 * kw + 4;
    for (int j = 0; j < 4; ++j)
    {
        place (grain[j], x0 + j * kw, ky, kw, H - ky);
        place (pitch[j], x1 + j * kw, ky, kw, H - ky);
    }

    const int rx = pattern.getRight() + 4;
    // Takes off the right meter, its margin and the 15-pixel strip left of the graph for the
    // upright slider. At a width of 720 this leaves 189.
    const int gw = W - rx - meterWidth - 4 - 15;
    lfoGraph->setBounds (rx + 15, 0, gw, viewer.getHeight() - 15);
    const auto L = lfoGraph->getBounds();
    const int half = L.getWidth() / 2 - 2;
    place (lfoFreqKnob, L.getX(), L.getBottom(), half, 15);
    place (lfoSkewKnob, L.getX() + half + 4, L.getBottom(), half, 15);
    place (lfoAmpKnob, L.getX() - 15, L.getY(), 15, L.getHeight());

    filterGraph->setBounds (L.getX() + 2, pattern.getY(), gw, pattern.getHeight() - 15);
    const auto F = filterGraph->getBounds();
    place (G::filterFreqIndex, F.getX(), F.getBottom(), F.getWidth(), 15);
    place (filterResKnob, F.getX() - 15, F.getY(), 15, F.getHeight());

    const int ey = F.getBottom() + 15 + 4;
    envelopePanel->setBounds (F.getX() - 15, ey, gw + 15, H - ey);
    // Repeated after the new bounds are set, so that the graph is redrawn for its new size with
    // the selector in front.
    CharacterViews::showFilterTypeSelector (filterGraph.get());
}

void DozozoZezizizUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The editor's own window fill: the frame shows it behind the controls.
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    auto header = [&] (int first, int last, const char* title) {
        auto* a = knobs[first];
        auto* b = knobs[last];
        // Before a layout has taken place the knobs have empty bounds and there is nowhere to put
        // a title.
        if (a == nullptr || b == nullptr || a->getBounds().isEmpty())
            return;
        // Measured from the knobs themselves, so the titles follow a change in resized: from the
        // first knob's left edge to the last one's right.
        paintHeader (g, this, title,
                     juce::Rectangle<float> ((float) a->getX(), (float) a->getY() - 10.0f,
                                             (float) (b->getRight() - a->getX()), 10.0f));
    };
    header (G::lengthIndex, G::panIndex, "Grain");
    header (G::pitchChanceIndex, G::pitchRampIndex, "Pitch Shift");
}
