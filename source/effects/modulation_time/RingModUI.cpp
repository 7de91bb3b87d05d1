/*
 * Draws the ring modulator's editor: a scope that feeds its own picture back, and the controls
 * around it. Each refreshGraph() takes the waiting values from the processor's scopeQueue, winds
 * them round the centre as a trace and draws it over a turned and zoomed copy of the last picture.
 * The scope is also an XY pad, whose mouse handlers move two parameters between the start and end
 * of a gesture. RingModUI treats flanger, chorus and widener as three columns, each a switch with
 * a run of sliders; refreshUI() sets them from the processor after any change message, and
 * buttonClicked() goes the other way.
 */
#include "effects/modulation_time/RingModUI.h"
#include "effects/modulation_time/EditorCommon.h"

#include <cmath>

#include "effects/modulation_time/RingMod.h"

namespace
{
// From 0 up to but not including 1, so 0.5 - random01() is a step of at most a half to either
// side.
float random01()
{
    return juce::Random::getSystemRandom().nextFloat();
}

/** Frames after the last trace by which even the slowest fade (0.9 a frame) has left nothing visible. */
constexpr int framesToFadeOut = 60;
// With fewer values than this refreshGraph() draws no trace, though it still takes them out of the
// queue.
constexpr int minimumTrace = 10;
} // namespace

//==================================================================================================
CircleScope::CircleScope (RingModProcessor* p)
    : XY_Graph (p, RingModProcessor::freqIndex, RingModProcessor::mixIndex)
    , processor (p)
{
    // Filled to full length beforehand, because refreshGraph() has the queue write straight into
    // the array's memory; the size is also the most it reads in a frame.
    samples.insertMultiple (0, 0.0f, 512);
    setOpaque (true);
}

CircleScope::~CircleScope() = default;

// True while enough values wait for a trace, and for up to 60 frames after the last one, as
// refreshGraph() restarts the count at each trace. Without a processor or queue, nothing counts as
// waiting.
bool CircleScope::hasFrameToShow() const
{
    const int waiting = processor != nullptr && processor->scopeQueue != nullptr ? processor->scopeQueue->getNumReady() : 0;
    return waiting >= minimumTrace || framesWithoutTrace < framesToFadeOut;
}

float CircleScope::nextAngleStep (float step, float r)
{
    // A random step of up to 0.0005 either way. A result too close to zero would leave the trace
    // almost a straight line, so it is thrown to the other side, ten times as far: step 0.0003
    // with r = 0.75 gives 0.00005, which becomes -0.0005.
    const float e = step + 0.0005f - 0.001f * r;
    if (std::abs (e) <= 0.0001f)
        return -10.0f * e;
    return juce::jlimit (-0.005f, 0.005f, e);
}

// Moves each look setting by a small random step within its limits, so that the picture drifts
// without jumps. Only the saturation has a pull: y = 1 adds 0.0125 a call on average, y = 0 takes
// as much away, and y = 0.5 leaves it without a trend.
void CircleScope::walk (float y)
{
    fade = juce::jlimit (0.6f, 0.9f, fade + (0.5f - random01()) * 0.01f);
    hueDrift = juce::jlimit (-0.025f, 0.025f, hueDrift + (0.5f - random01()) * 0.015f);
    saturation = juce::jlimit (0.0f, 1.0f, saturation + ((y - 0.5f) * 0.25f + 0.5f - random01()) * 0.1f);
    // The range is lopsided: the picture may grow by up to 10 % a frame but shrink by no more than
    // 2 %.
    zoom = juce::jlimit (-0.02f, 0.1f, zoom + 0.005f - 0.01f * random01());
    rotation = juce::jlimit (-0.04f, 0.04f, rotation + 0.005f - 0.01f * random01());
}

void CircleScope::refreshGraph()
{
    auto* xp = xParam.get();
    auto* yp = yParam.get();
    const float X = xp != nullptr ? xp->getValue() : 0.0f;
    const float Y = yp != nullptr ? yp->getValue() : 0.0f;
    const float w = (float) firstImage.getWidth(), h = (float) firstImage.getHeight();

    const CustomPlayHead* playHead = processor != nullptr ? &processor->getInstancePlayHead() : nullptr;
    const auto position = playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const bool playing = position.hasValue() && position->getIsPlaying();
    // While the transport plays, the look drifts only during beat 1 and holds for the rest of the
    // measure; when stopped, it drifts at every frame. The play head is used here only if playing
    // is true, which implies that it is not null.
    if (!playing || playHead->getCurrentBeat() == 1)
        walk (Y);

    // The colour is kept from frame to frame, so the turns of hue add up. With X at 0 the hue
    // stands still; at 1 it turns by up to 0.025 of the circle, 9 degrees, a frame.
    colour = colour.withRotatedHue (X * hueDrift).withSaturation (saturation).withAlpha (1.0f);
    angleStep = nextAngleStep (angleStep, random01());

    int n = 0;
    if (processor != nullptr && processor->scopeQueue != nullptr)
    {
        n = juce::jmin (processor->scopeQueue->getNumReady(), samples.size());
        if (n > 0)
            processor->scopeQueue->readFrom (samples.getRawDataPointer(), n);
    }

    juce::Path trace;
    const auto previousLast = lastPoint;
    lastTracePoints = 0;
    if (n >= minimumTrace)
    {
        // Thins long reads: 512 values give a step of 3 and 171 points, while fewer than 300 are
        // all drawn.
        const int d = juce::jmax (n / 150, 1);
        // A value of 1 reaches a quarter of the shorter side from the centre and a value of 2 half
        // of it, the picture's edge.
        const float radius = juce::jmin (w / 4.0f, h / 4.0f);
        for (int s = 0; s < n; s += d)
        {
            const float v = s < samples.size() ? samples.getUnchecked (s) : 0.0f;
            angle += angleStep;
            const juce::Point<float> p (w / 2.0f + radius * v * std::cos (angle), h / 2.0f + radius * v * std::sin (angle));
            // The first point is moved by the whole of feedbackTransform and later ones by less,
            // down to almost nothing at the end; halfway t is 0.5. The transform is still the last
            // frame's here, as it is renewed only after the trace is built.
            const float t = 1.0f - (float) s / (float) n;
            const auto q = p + (p.transformedBy (feedbackTransform) - p) * t;
            if (lastTracePoints == 0)
                trace.startNewSubPath (q);
            else
                trace.lineTo (q);
            lastPoint = q;
            ++lastTracePoints;
        }
        framesWithoutTrace = 0;
    }
    else if (framesWithoutTrace < framesToFadeOut)
        ++framesWithoutTrace;

    const auto trailColour = colour.withMultipliedAlpha (fade);
    // The images take turns: the source is the one drawn in the last frame, as an image cannot be
    // turned and zoomed onto itself. The flip of showSecondImage at the end makes this target the
    // next source.
    auto& target = showSecondImage ? firstImage : secondImage;
    auto& source = showSecondImage ? secondImage : firstImage;
    target.multiplyAllAlphas (fade);
    // Turns and scales about the centre, so the middle stays in place. The largest rotation, 0.04,
    // is 3.6 degrees a frame.
    feedbackTransform = juce::AffineTransform::rotation (rotation * juce::MathConstants<float>::pi * 0.5f, w / 2.0f, h / 2.0f)
                            .scaled (1.0f + zoom, 1.0f + zoom, w / 2.0f, h / 2.0f);
    {
        juce::Graphics g (target);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (source, feedbackTransform);

        const auto bounds = trace.getBounds();
        // No area means no trace, or one whose values were all zero and which lies wholly on the
        // centre; neither is stroked.
        if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
        {
            g.setGradientFill (juce::ColourGradient (trailColour, previousLast, colour, lastPoint, true));
            g.strokePath (trace, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, w / 2.0f, h / 2.0f,
                                                     colour.withRotatedHue (0.2f), w / 4.0f, h / 4.0f, true));
            g.strokePath (trace, juce::PathStrokeType (1.2f));
        }
    }
    showSecondImage = !showSecondImage;
}

void CircleScope::mouseDown (const juce::MouseEvent& e)
{
    auto* x = xParam.get();
    if (x == nullptr)
        return;
    // The lower bound of 1 keeps the division valid for a component without size.
    const float W = (float) juce::jmax (1, getWidth()), H = (float) juce::jmax (1, getHeight());
    x->startGesture();
    x->updateValue (e.position.x / W, true, 0.0);
    if (auto* y = yParam.get())
    {
        y->startGesture();
        // Screen y grows downwards, so it is inverted: 100 px down in a height of 400 gives 0.75.
        y->updateValue (1.0f - e.position.y / H, true, 0.0);
    }
}

void CircleScope::mouseDrag (const juce::MouseEvent& e)
{
    auto* x = xParam.get();
    if (x == nullptr)
        return;
    const float W = (float) juce::jmax (1, getWidth()), H = (float) juce::jmax (1, getHeight());
    // A drag can leave the component, so the position is held between 0 and 1 here.
    x->updateValue (juce::jlimit (0.0f, 1.0f, e.position.x / W), true, 0.0);
    if (auto* y = yParam.get())
        y->updateValue (juce::jlimit (0.0f, 1.0f, 1.0f - e.position.y / H), true, 0.0);
}

void CircleScope::mouseUp (const juce::MouseEvent&)
{
    auto* x = xParam.get();
    if (x == nullptr)
        return;
    // Closes the gestures that mouseDown() opened, for the same parameters and under the same null
    // checks.
    x->endGesture();
    if (auto* y = yParam.get())
        y->endGesture();
}

//==================================================================================================
RingModUI::RingModUI (RingModProcessor* p)
    : carrierGraph (WaveGenProcessor::createWaveGraph (p->carrier.waveGenerator))
    , circleScope (p)
    , processor (p)
{
    getProperties().set ("miniview", true);
    addAndMakeVisible (*carrierGraph);
    carrierGraph->linkXY (processor, RingModProcessor::freqIndex, RingModProcessor::mixIndex);
    carrierGraph->waveSelector.addChangeListener (this);
    addAndMakeVisible (circleScope);
    circleScope.linkXY (processor, RingModProcessor::freqIndex, RingModProcessor::mixIndex);

    // The four arrays share one order, so index i means the same member in each.
    const juce::Colour bodies[] = {juce::Colours::darkred, juce::Colours::darkgreen, juce::Colours::darkblue};
    const juce::Colour texts[] = {juce::Colours::red, juce::Colours::green, juce::Colours::blue};
    const char* names[] = {"Flanger", "Chorus", "Stereo"};
    juce::TextButton* buttons[] = {&flangerButton, &chorusButton, &stereoButton};
    for (int i = 0; i < 3; ++i)
    {
        auto& b = *buttons[i];
        addAndMakeVisible (b);
        b.setButtonText (names[i]);
        b.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        b.setClickingTogglesState (true);
        b.addListener (this);
        b.setColour (juce::TextButton::buttonColourId, bodies[i]);
        b.setColour (juce::TextButton::buttonOnColourId, bodies[i]);
        const auto t = texts[i];
        // The body has the same colour on and off; the caption marks the on state, in its own hue
        // raised to a lightness of 0.75.
        b.setColour (juce::TextButton::textColourOnId, juce::Colour::fromHSL (t.getHue(), t.getSaturationHSL(), 0.75f, 1.0f));
    }

    addSliderPerParameter (*processor, *this, sliders, false);
    for (int i = RingModProcessor::flangerMixIndex; i < sliders.size(); ++i)
        sliders[i]->forceRotary = true;
    const std::pair<int, const char*> captions[] = {
        {RingModProcessor::flangerMixIndex, "Mix"}, {RingModProcessor::flangerFreqIndex, "Freq"},
        {RingModProcessor::flangerFeedbackIndex, "Feedback"}, {RingModProcessor::chorusMixIndex, "Mix"},
        {RingModProcessor::chorusFreqIndex, "Freq"}, {RingModProcessor::chorusDepthIndex, "Depth"},
        {RingModProcessor::stereoMixIndex, "Mix"}, {RingModProcessor::stereoWidthIndex, "Width"},
        {RingModProcessor::stereoMinIndex, "Min"}, {RingModProcessor::stereoMaxIndex, "Max"}};
    for (auto [index, caption] : captions)
        if (auto* slider = sliders[index]; slider != nullptr && slider->getName() != caption)
        {
            slider->setName (caption);
            slider->refreshLabel();
        }
    // The widener's band limits get no place in the layout, and its column ends at the width
    // slider.
    sliders[RingModProcessor::stereoMinIndex]->setVisible (false);
    sliders[RingModProcessor::stereoMaxIndex]->setVisible (false);

    processor->carrier.addChangeListener (this);
    processor->addChangeListener (this);
    refreshUI();
    setSize (620, 400);
}

RingModUI::~RingModUI()
{
    processor->removeChangeListener (this);
    processor->carrier.removeChangeListener (this);
    // The selector belongs to carrierGraph, so this has to happen before the graph is reset below.
    carrierGraph->waveSelector.removeChangeListener (this);
    for (auto* b : {&flangerButton, &chorusButton, &stereoButton})
        b->removeListener (this);
    while (!sliders.isEmpty())
        sliders.removeLast();
    carrierGraph.reset();
}

// Both slider indices are inclusive and rely on the order of ParamIndex: 8 to 10, 12 to 14, and 16
// to 17.
std::array<RingModUI::Column, 3> RingModUI::columns()
{
    return {Column{&flangerButton, RingModProcessor::flangerMixIndex, RingModProcessor::flangerFeedbackIndex},
            Column{&chorusButton, RingModProcessor::chorusMixIndex, RingModProcessor::chorusDepthIndex},
            Column{&stereoButton, RingModProcessor::stereoMixIndex, RingModProcessor::stereoWidthIndex}};
}

MidiParam& RingModUI::memberSwitch (const juce::TextButton* button)
{
    if (button == &flangerButton)
        return processor->flanger.enabledParam;
    if (button == &chorusButton)
        return processor->chorus.enabledParam;
    return processor->stereoizer.enabledParam;
}

void RingModUI::setColumnEnabled (const Column& column, bool enabled)
{
    for (int i = column.firstSlider; i <= column.lastSlider; ++i)
        if (auto* slider = sliders[i])
            slider->setEnabled (enabled);
}

void RingModUI::buttonClicked (juce::Button* button)
{
    for (const auto& column : columns())
        if (button == column.button)
        {
            // The button has already toggled itself when this is called, so this is the new state.
            const bool on = button->getToggleState();
            memberSwitch (column.button).setParamValue (on ? 1.0f : 0.0f);
            setColumnEnabled (column, on);
        }
}

void RingModUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // From the carrier graph's selector (the graph has given the carrier the picked wave), the carrier
    // or the processor: everything shown follows.
    refreshUI();
}

void RingModUI::refreshUI()
{
    carrierGraph->refreshUI();
    // Flanger, stereo widener, chorus.
    for (int k : {0, 2, 1})
    {
        const auto column = columns()[(size_t) k];
        const bool on = memberSwitch (column.button).getParamValue() != 0.0f;
        // Without a notification, or the refresh would come back through buttonClicked() and write
        // to the parameter it has just read.
        column.button->setToggleState (on, juce::dontSendNotification);
        setColumnEnabled (column, on);
    }
}

void RingModUI::resized()
{
    const int W = getWidth(), H = getHeight();
    // Below 620 x 400 the scope alone fills the editor, in front of the other controls.
    if (W < 620 || H < 400)
    {
        circleScope.setBounds (getLocalBounds());
        circleScope.toFront (false);
        return;
    }

    sliders[RingModProcessor::mixIndex]->setBounds (0, 0, 13, H - 13);
    // At 620 x 400 the scope is 413 px wide and ends at 426; the wave and the columns share the
    // 190 px from 430 on.
    const int S = (2 * W) / 3;
    circleScope.setBounds (13, 0, S, H - 13);
    const int E = 13 + S;
    sliders[RingModProcessor::freqIndex]->setBounds (13, H - 13, S, 13);

    const juce::Rectangle<int> waveArea (E + 4, 0, W - E - 4, H / 4);
    carrierGraph->setBounds (waveArea);
    const int G = waveArea.getBottom();
    const float U = (float) (W - E - 8) * 0.5f;
    const int u = (int) U;
    sliders[RingModProcessor::warpIndex]->setBounds (E + 4, G, u, 20);
    sliders[RingModProcessor::phaseIndex]->setBounds ((int) ((float) (E + 4) + U), G, u, 20);
    sliders[RingModProcessor::toneIndex]->setBounds (E + 4, G + 22, u, 20);
    sliders[RingModProcessor::toneDepthIndex]->setBounds ((int) ((float) (E + 4) + U), G + 22, u, 20);

    const int B = E + 4;
    const int F = (W - B) / 3;
    const int K = sliders[RingModProcessor::toneDepthIndex]->getBottom() + 8;
    flangerButton.setBounds (B, K, F, 20);
    chorusButton.setBounds (B + F, K, F, 20);
    stereoButton.setBounds (B + 2 * F, K, F, 20);

    const int T = K + 20;
    // At 620 x 400 the columns start at 170 and each row is 76 px high, so the last ends at 398.
    const int L = (H - T) / 3;
    for (int row = 0; row < 3; ++row)
    {
        // Adding the row to the first index works because each member's three sliders follow one
        // another in ParamIndex. The widener shows only two, so its width slider takes two rows.
        sliders[RingModProcessor::flangerMixIndex + row]->setBounds (B, T + row * L, F, L);
        sliders[RingModProcessor::chorusMixIndex + row]->setBounds (B + F, T + row * L, F, L);
    }
    sliders[RingModProcessor::stereoMixIndex]->setBounds (B + 2 * F, T, F, L);
    sliders[RingModProcessor::stereoWidthIndex]->setBounds (B + 2 * F, T + L, F, 2 * L);
}
