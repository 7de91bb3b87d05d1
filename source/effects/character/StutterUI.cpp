/*
 * Shows the recorded measure with the grain over it and turns mouse presses there into parameter
 * changes, inside an editor with knobs, meters and two switches. A timer polls the processor's
 * published write position and renders the envelope up to it into an image kept between repaints.
 * Painting stretches that image over the view and adds markers and grids from the processor's
 * current values. The viewer and the editor hold a plain pointer to the processor, so it has to
 * outlive both.
 */
#include "effects/character/StutterUI.h"

#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/ScreenPlacement.h"

#include <cmath>

namespace
{
using S = StutterProcessor;

/** RMS of samples [start, end) of a channel pointer; 0 for none. */
float rmsOf (const float* samples, int start, int end) noexcept
{
    // An empty range would divide by zero below; the pointer is null when the storage lacks the
    // two ring channels.
    if (samples == nullptr || end <= start)
        return 0.0f;
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += (double) samples[i] * samples[i];
    return (float) std::sqrt (sum / (end - start));
}
} // namespace

//==================================================================================================
StutterUI::MeasureViewer::MeasureViewer (StutterProcessor* p)
    : processor (p)
{
    envelope.clear (envelope.getBounds(), findColour (StyleSheet::darkBackgroundColourId));
    grainPosition = processor->getControlParameter (S::grainPositionIndex);
    grainLength = processor->getControlParameter (S::grainLengthIndex);
    enable = processor->getControlParameter (S::enabledIndex);
    processor->addChangeListener (this);
    startTimer (50);
}

StutterUI::MeasureViewer::~MeasureViewer()
{
    stopTimer();
    // The processor lives on after the view and would otherwise keep a listener that has been
    // deleted.
    processor->removeChangeListener (this);
}

void StutterUI::MeasureViewer::resized()
{
    // Smaller views keep the former image, so a rescaled one has at least 150 by 15 pixels and
    // paint can divide by its size.
    if (getWidth() < 100 || getHeight() < 20)
        return;
    // Half the height is enough because paint shows the image twice: a view of 602 by 117 gets 903
    // by 87 pixels. Rescaling keeps the envelope drawn so far.
    envelope = envelope.rescaled ((int) (getWidth() * 1.5), (int) (getHeight() * 1.5 * 0.5),
                                  juce::Graphics::mediumResamplingQuality);
}

// Works in image columns of spp samples each, e.g. 88200 / 300 = 294. A call that continues from
// drawnPosition begins with the column holding it, which the call before measured when the
// recording had not yet filled it.
void StutterUI::MeasureViewer::drawEnvelopeUpTo (int writePosition)
{
    const int ringLength = processor->ringLength.load();
    const int imageWidth = envelope.getWidth();
    const float imageHeight = (float) envelope.getHeight();
    const int spp = imageWidth > 0 ? ringLength / imageWidth : 0;
    // With no ring, or fewer samples than columns, spp is 0 and would divide by zero below.
    if (spp <= 0)
    {
        drawnPosition = 0;
        return;
    }

    // A write position behind the drawn one means the ring has wrapped. With a ring of 88200,
    // drawn to 88000 and writing at 500, this call draws to 88200 and resets to 0; the new measure
    // follows at the next tick.
    const int end = writePosition < drawnPosition ? ringLength : writePosition;
    const int x0 = drawnPosition / spp, x1 = end / spp;
    if (x1 > x0)
    {
        // Both ring channels, read only up to the published length (never beyond the storage).
        const float* left = processor->storage.getNumChannels() > 1 ? processor->storage.getChannel (0) : nullptr;
        const float* right = processor->storage.getNumChannels() > 1 ? processor->storage.getChannel (1) : nullptr;

        juce::Graphics g (envelope);
        g.setColour (juce::Colours::black);
        g.fillRect (x0, 0, x1 - x0 + 1, envelope.getHeight());

        const auto text = findColour (StyleSheet::textColourId);
        juce::Path path;
        // Starting from the previous call's last point joins the two pieces of the line without a
        // gap.
        path.startNewSubPath (lastPoint);
        juce::ColourGradient gradient (text, (float) x0, 0.0f, text, (float) x1, 0.0f, false);
        for (int m = x0; m <= x1; ++m)
        {
            // At the ring's end x1 can lie past the last full column: column 300 of 294 samples
            // starts at 88200. Clamping both limits makes that range empty, with a level of 0,
            // instead of reading beyond the ring.
            const int a = juce::jmin (m * spp, ringLength), b = juce::jmin ((m + 1) * spp, ringLength);
            // RMS values of 0.4 and 0.2 give a level of 0.3, 26 rows down in an image 87 high. Row
            // 0 means silence, because paint puts that row on the centre line.
            const float level = 0.5f * rmsOf (left, a, b) + 0.5f * rmsOf (right, a, b);
            lastPoint = {(float) m, level * imageHeight};
            path.lineTo (lastPoint);
            const auto colour = text.withMultipliedBrightness (juce::jlimit (0.0f, 1.0f, level));
            if (m == x0 || m == x1 || (m % 2 == 0))
                gradient.addColour (juce::jlimit (0.0, 1.0, (double) (m - x0) / (x1 - x0)), colour);
        }
        auto filled = path;
        filled.lineTo ((float) x1, 0.0f);
        filled.lineTo ((float) x0, 0.0f);
        filled.closeSubPath();
        g.setGradientFill (gradient);
        g.fillPath (filled);
        g.setColour (juce::Colours::white);
        g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        drawnPosition = end;
    }
    if (drawnPosition >= ringLength || x1 == x0)
    {
        drawnPosition = 0;
        lastPoint.x = 0.0f;
    }
}

void StutterUI::MeasureViewer::timerCallback()
{
    const int write = processor->writePosition.load();
    // Equal positions mean there is nothing new to draw, which also spares the repaint.
    if (write == drawnPosition)
        return;
    drawEnvelopeUpTo (write);
    ++repaintRequests;
    repaint();
}

void StutterUI::MeasureViewer::paint (juce::Graphics& g)
{
    refreshColors();
    const float w = (float) getWidth(), h = (float) getHeight();
    // At least 1, because R divides the sample positions below and the published length starts at
    // 0.
    const float R = (float) juce::jmax (1, processor->ringLength.load());

    // The envelope mirrored about the centre line: flipped into the top half, as drawn into the bottom.
    const auto imageBounds = envelope.getBounds().toFloat();
    // The negative scale and the shift put row 0 on the centre line and the last row at the top:
    // with h = 100 and 75 rows, row 75 lands at -50 + 50 = 0.
    g.drawImageTransformed (envelope, juce::AffineTransform::scale (w / imageBounds.getWidth(), -(h / 2.0f) / imageBounds.getHeight())
                                          .translated (0.0f, h / 2.0f));
    g.drawImage (envelope, juce::Rectangle<float> (0.0f, h / 2.0f, w, h / 2.0f), juce::RectanglePlacement::stretchToFit);

    g.setColour (juce::Colour (0xffffd700));
    g.drawVerticalLine ((int) (w * (float) drawnPosition / R), 0.0f, h);

    const float start = (float) processor->grainStart.load();
    const auto grainColour = juce::Colour (0xffe0ffff);
    g.setColour (grainColour.withAlpha (processor->isTriggered() ? 0.7f : 0.3f));
    g.fillRect (w * start / R, 0.0f, w * processor->getAbsGrainLength() / R, h);
    g.drawVerticalLine ((int) (w * (start + (float) (int) processor->readPositionShown.load()) / R), 0.0f, h);

    const float windowCell = processor->getWinLength() * w / R;
    // Cells are drawn 2 pixels narrower than their spacing, so tiny ones would hardly show. The
    // limit also keeps out a length of 0, with which k * windowCell would never reach w and the
    // loop would not end.
    if (windowCell > 4.0f)
    {
        g.setColour (juce::Colour (0xff808080));
        for (int k = 0; (float) k * windowCell < w; ++k)
            g.fillRect ((float) k * windowCell + 1.0f, 2.0f, windowCell - 2.0f, 10.0f);
    }
    const float grainCell = processor->getRelGrainLength() * w / R;
    if (grainCell > 4.0f)
    {
        g.setColour (juce::Colour (0xff87ceeb));
        for (int k = 0; (float) k * grainCell < w; ++k)
            g.fillRect ((float) k * grainCell + 1.0f, 14.0f, grainCell - 2.0f, 5.0f);
    }

    // A faint sheen and soft edges, lit from where the view sits on the screen.
    const auto sheen = findColour (StyleSheet::controlColourId).interpolatedWith (juce::Colours::white, 0.33f);
    juce::Point<float> towardScreen;
    if (const auto monitor = monitorAreaFor (getScreenBounds()); ! monitor.isEmpty())
        towardScreen = (monitor.getCentre() - getScreenBounds().getCentre()).toFloat();
    const auto centre = getLocalBounds().toFloat().getCentre();
    // The offset is held to a quarter of the view each way, so at w = 600 the light moves at most
    // 150 pixels sideways.
    const auto lit = centre + towardScreen.withX (juce::jlimit (-w / 4.0f, w / 4.0f, towardScreen.x))
                                  .withY (juce::jlimit (-h / 4.0f, h / 4.0f, towardScreen.y));
    juce::ColourGradient shine (sheen.withAlpha (0.05f).withRotatedHue (0.1f), lit,
                                sheen.withAlpha (0.0f).withRotatedHue (0.2f), lit + juce::Point<float> (w / 2.0f, h / 2.0f), true);
    g.setGradientFill (shine);
    g.fillAll();
    paintBevel (g, this, getWidth(), getHeight());
}

bool StutterUI::MeasureViewer::liveMode() const
{
    return processor->liveParam.getParamValue() == 1.0f;
}

// The gestures started here stay open through the drag until mouseUp ends them. In a view of 600
// by 100, a press at (150, 25) gives position 0.25 and length 0.75: higher up means a longer
// grain.
void StutterUI::MeasureViewer::mouseDown (const juce::MouseEvent& e)
{
    const float w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
    // A press always switches the effect on; in live mode the processor hears of it and restarts.
    if (enable != nullptr)
    {
        if (liveMode())
            enable->updateValue (1.0f, true, 0.0);
        else
            enable->setValue (1.0f);
    }
    if (grainPosition != nullptr)
    {
        grainPosition->startGesture();
        grainPosition->updateValue (juce::jlimit (0.0f, 1.0f, e.position.x / w), true, 0.0);
    }
    if (grainLength != nullptr)
    {
        grainLength->startGesture();
        grainLength->updateValue (juce::jlimit (0.0f, 1.0f, 1.0f - e.position.y / h), true, 0.0);
    }
}

void StutterUI::MeasureViewer::mouseDrag (const juce::MouseEvent& e)
{
    const float w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
    // A drag can go on outside the view, where x / w leaves 0..1, hence the clamp.
    if (grainPosition != nullptr)
        grainPosition->updateValue (juce::jlimit (0.0f, 1.0f, e.position.x / w), true, 0.0);
    if (grainLength != nullptr)
        grainLength->updateValue (juce::jlimit (0.0f, 1.0f, 1.0f - e.position.y / h), true, 0.0);
}

void StutterUI::MeasureViewer::mouseUp (const juce::MouseEvent&)
{
    // In live mode the effect stutters only while the button is held.
    if (enable != nullptr && liveMode())
        enable->updateValue (0.0f, true, 0.0);
    if (grainPosition != nullptr)
        grainPosition->endGesture();
    if (grainLength != nullptr)
        grainLength->endGesture();
}

//==================================================================================================
StutterUI::StutterUI (StutterProcessor* p)
    : processor (p), thruMeter (&p->thruNode, "Thru"), stuttersMeter (&p->stutterNode, "Stutters"), viewer (p)
{
    // Named after its effect, so that the frame and accessibility clients can tell editors apart.
    setName (processor->getName());
    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        // The index in knobs equals the parameter index, which resized relies on to find a knob.
        auto* knob = knobs.add (new VM_Slider (processor->getControlParameter (i)));
        knob->style = juce::Slider::RotaryHorizontalVerticalDrag;
        addAndMakeVisible (knob);
    }

    addAndMakeVisible (thruMeter);
    addAndMakeVisible (stuttersMeter);
    addAndMakeVisible (viewer);

    // The switches start off whatever the processor holds: they show what this editor last set.
    addAndMakeVisible (gateButton);
    gateButton.setClickingTogglesState (true);
    // The toggle state has already flipped when onClick runs. The gate goes through setGate, not
    // straight into the atomic, because switching it on also has to reopen the gate level.
    gateButton.onClick = [this] { processor->setGate (gateButton.getToggleState()); };
    addAndMakeVisible (dynamicsButton);
    dynamicsButton.setClickingTogglesState (true);
    dynamicsButton.onClick = [this] { processor->dynamics.store (dynamicsButton.getToggleState()); };

    // Setting the size calls resized, so it comes after the children have been created and added.
    setSize (700, 250);
}

StutterUI::~StutterUI()
{
    // Deletes the knobs ahead of the meters and the viewer; by declaration order alone they would
    // be destroyed after them.
    knobs.clear();
}

void StutterUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // The meters are as wide as their captions ("Stutters" whole), the knobs clear of them.
    const int meterWidth = 44;
    // At the default 700 by 250 the viewer ends at x = 606, just short of the first meter at 610.
    viewer.setBounds (4, 4, w - 2 * meterWidth - 10, h / 2 - 8);
    stuttersMeter.setBounds (w - 2 * meterWidth - 2, 0, meterWidth, 3 * h / 4);
    thruMeter.setBounds (w - meterWidth - 1, 0, meterWidth, 3 * h / 4);
    gateButton.setBounds (4, h / 2 + 4, 100, 25);
    dynamicsButton.setBounds (4, h / 2 + 34, 100, 25);
    // Places the six knobs from Grain Length to Fade Length; the last spans x = 510 to 590, clear
    // of the meters. The other knobs get no bounds here.
    for (int i = S::grainLengthIndex; i <= S::fadeLengthIndex; ++i)
        if (auto* knob = knobs[i])
            knob->setBounds (110 + (i - S::grainLengthIndex) * 80, h / 2 + 4, 80, 80);
}

void StutterUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The editor's own window fill: the frame shows it behind the controls.
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}
