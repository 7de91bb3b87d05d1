/*
 * Shows a sequencer's step chances as bars and turns pointer positions into new chances. Paint
 * reads the sequencer and the play head afresh and notes a number that sums up what it shows; the
 * timer works out the same number and asks for a repaint when it differs. Mouse input goes through
 * setProbability straight into the sequencer, which the view does not own and which may be null.
 */
#include "effects/character/ChanceSequenceUI.h"

#include "effects/dynamics_eq/PanelDrawing.h"

#include <cmath>

namespace
{
/** The fractional part of the play position within its measure (sign kept), 0 without a position. */
double measureFraction (const CustomPlayHead* playHead)
{
    if (playHead == nullptr)
        return 0.0;
    double ppq = 0.0;
    if (auto position = playHead->getPosition())
        ppq = position->getPpqPosition().orFallback (0.0);
    // At least one beat, so the division below cannot be by zero. With four beats, a position of
    // 5.5 gives 1.375 measures and so a fraction of 0.375.
    const int beats = juce::jmax (1, playHead->getBeatsPerMeasure());
    double whole = 0.0;
    return std::modf (ppq / beats, &whole);
}
} // namespace

ChanceSequenceUI::ChanceSequenceUI (ProbabilitySequencer* s, const CustomPlayHead* p)
    : playHead (p), sequencer (s)
{
    setOpaque (true);
    // This repaints on a click too, which is why mouseDown has no repaint of its own while
    // mouseDrag needs one.
    setRepaintsOnMouseActivity (true);
    startTimer (100);
}

ChanceSequenceUI::~ChanceSequenceUI()
{
    stopTimer();
}

void ChanceSequenceUI::setSequencer (ProbabilitySequencer* newSequencer)
{
    sequencer = newSequencer;
    repaint();
}

double ChanceSequenceUI::shownState() const
{
    double state = measureFraction (playHead);
    if (sequencer != nullptr)
    {
        // The fraction stays below 1 in size, so a change of step, worth 7, stands out from it:
        // step 3 at 0.375 with all chances at 0 gives 35.375, step 4 gives 42.375. Each chance has
        // its own weight, so swapping two different chances changes the sum.
        state += 7.0 * (sequencer->currentStep.load() + 2);
        for (int i = 0; i < ProbabilitySequencer::numSteps; ++i)
            state += (i + 1) * 131.0 * sequencer->getChance (i);
    }
    return state;
}

void ChanceSequenceUI::timerCallback()
{
    const double state = shownState();
    // Paint stores the state, not this method, so a repaint that has not happened yet is asked for
    // again at the next tick.
    if (state != lastShownState)
    {
        ++repaintsAsked;
        repaint();
    }
}

int ChanceSequenceUI::stepAt (float x, float width, int n) noexcept
{
    if (width <= 0.0f)
        return 0;
    // The cap keeps the right edge inside the pattern: with 16 steps, x = width gives 15.84 and so
    // step 15, not 16. A negative x is not clamped here; setProbability turns it away first.
    return (int) (juce::jmin (x / width, 0.99f) * (float) n);
}

float ChanceSequenceUI::chanceAt (float y, float height) noexcept
{
    if (height <= 0.0f)
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, 1.0f - y / height);
}

void ChanceSequenceUI::setProbability (const juce::MouseEvent& e)
{
    if (sequencer == nullptr)
        return;
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto p = e.position;
    // A drag past the left or right edge is ignored, while one past the top or bottom still counts
    // and is clamped to a chance of 1 or 0.
    if (p.x < 0.0f || p.x > w)
        return;
    sequencer->setChance (stepAt (p.x, w, ProbabilitySequencer::numSteps), chanceAt (p.y, h));
}

void ChanceSequenceUI::mouseDown (const juce::MouseEvent& e)
{
    setProbability (e);
}

void ChanceSequenceUI::mouseDrag (const juce::MouseEvent& e)
{
    setProbability (e);
    repaint();
}

void ChanceSequenceUI::paint (juce::Graphics& g)
{
    // Noted before anything is read for drawing, so a change during painting differs from it and
    // brings another repaint.
    lastShownState = shownState();
    refreshColors();

    const int W = getWidth(), H = getHeight();
    if (W < 80)
        return;
    const float w = (float) W, h = (float) H;

    // A light palette needs lighter columns for the bars to stand out.
    const auto control = findColour (StyleSheet::controlColourId);
    const bool light = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::baseColourId).getBrightness() >= 0.5f;
    const auto c1 = control.withBrightness (light ? 0.3f : 0.1f);
    const auto c2 = control.withBrightness (light ? 0.45f : 0.25f);

    // Stops placed almost on top of each other make hard edges, so one gradient draws four
    // columns, each running from c2 to c1.
    juce::ColourGradient columns (c2, 0.0f, 0.0f, c1, w, 0.0f, false);
    columns.addColour (0.25, c1);
    columns.addColour (0.2501, c2);
    columns.addColour (0.5, c1);
    columns.addColour (0.501, c2);
    columns.addColour (0.75, c1);
    columns.addColour (0.7501, c2);
    g.setGradientFill (columns);
    g.fillAll();

    constexpr int bars = 16;
    const int n = ProbabilitySequencer::numSteps;
    const int current = sequencer != nullptr ? sequencer->currentStep.load() : -1;
    const float u = (w - 8.0f) / (float) bars;
    for (int i = 0; i < bars; ++i)
    {
        // The same formula as stepAt, so with sixteen steps bar i shows step i.
        const int s = (int) (juce::jmin ((float) i / (float) bars, 0.99f) * (float) n);
        const float p = sequencer != nullptr && s < n ? sequencer->getChance (s) : 0.0f;
        // Keeps a sliver visible at chance 0: at a height of 100, top is 97 and the bar is 1 pixel
        // high. Chance 1 gives a top of 0 and a bar of 98.
        const float top = juce::jmin ((1.0f - p) * h, h - 3.0f);
        const auto colour = i == current ? findColour (StyleSheet::highlightColourId)
                                         : c2.withBrightness (light ? 0.3f : 0.6f);
        const juce::Rectangle<float> bar (4.0f + (float) i * u + 1.0f, top + 1.0f, u - 2.0f, juce::jmax (h - 2.0f - top, 1.0f));
        const float b = colour.getBrightness();

        // The fill's gradient spans the whole view, so bars of different heights share one
        // shading; the outline's gradient spans its own bar.
        g.setGradientFill (juce::ColourGradient (colour.withBrightness (b * 0.85f), 0.0f, 0.0f,
                                                 colour.withBrightness (b * 0.33f), 0.0f, h, false));
        g.fillRect (bar);
        g.setGradientFill (juce::ColourGradient (colour.withBrightness (juce::jmin (1.0f, b * 1.05f)), 0.0f, bar.getY(),
                                                 colour.withBrightness (b * 0.75f), 0.0f, bar.getBottom(), false));
        g.drawRect (bar, 1.0f);
    }

    const float x = (float) measureFraction (playHead) * w;
    g.setColour (findColour (StyleSheet::highlightColourId));
    g.drawLine (x, 2.0f, x, h - 2.0f);

    paintBevel (g, this, W, H);
    paintShine (g, this);

    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.6f));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("Measure", juce::Rectangle<float> (14.0f, 5.0f, 50.0f, 12.0f), juce::Justification::centredLeft, true);
    // A quarter turn anticlockwise about the lower left makes the caption read upwards along the
    // left edge, ending about 17 pixels below the top.
    g.addTransform (juce::AffineTransform::rotation (-1.57f, 10.0f, h));
    g.drawText ("Chance", juce::Rectangle<float> (5.0f, h - 10.0f, h - 12.0f, 12.0f), juce::Justification::centredRight, true);
    // Undoes the turn about the same point, so that later drawing with this context is upright.
    g.addTransform (juce::AffineTransform::rotation (1.57f, 10.0f, h));
}
