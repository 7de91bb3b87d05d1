/*
 * Draws a scrolling waveform by draining a processor's output queue into a ring and stroking the
 * ring as a path. Two images take turns: each new frame fades the previous image, copies it into
 * the current one and strokes the fresh trace on top, which produces the afterglow. Repaints that
 * come too early show the last finished image again and leave the queue alone.
 */
#include "effects/character/OscScope.h"

#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/DirectDraw.h"

#include <cmath>

namespace
{
double secondsNow()
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}
} // namespace

OscScope::OscScope (InternalPlugin* p)
    : processor (p)
{
    reader.reset (processor != nullptr ? &processor->outNode : nullptr);
    // A random rate per scope: at its top value of 10, the glow moves by at most 0.25 per paint.
    walkSpeed = 10.0f * juce::Random::getSystemRandom().nextFloat();
    ring.insertMultiple (0, 0.0f, ringSize);
    setOpaque (true);
}

OscScope::~OscScope() = default;

void OscScope::resized()
{
    if (getWidth() < 50 || getHeight() < 50)
        return;
    for (auto& image : traceImages)
        image = image.rescaled (getWidth(), getHeight(), juce::Graphics::mediumResamplingQuality);
}

bool OscScope::hasFrameToShow() const
{
    return processor != nullptr && processor->outNode.leftQueue != nullptr
           && processor->outNode.leftQueue->getNumReady() > 0;
}

void OscScope::readSamples()
{
    if (processor == nullptr || processor->outNode.leftQueue == nullptr)
        return;
    const int read = processor->outNode.leftQueue->readToArray (&ring, writeIndex);
    // After the advance, the write index points at the oldest sample, which is where the trace
    // begins.
    writeIndex = (writeIndex + read) % ringSize;
}

juce::Path OscScope::buildTrace() const
{
    juce::Path path;
    // Two empty sub-paths fix the vertical extent at +-1.1, so a quiet trace is not blown up.
    path.startNewSubPath (0.0f, 1.1f);
    path.startNewSubPath (0.0f, -1.1f);
    // Negated because y grows downward on screen.
    path.startNewSubPath (0.0f, -ring[writeIndex]);
    for (int i = 1; i < ringSize; ++i)
        path.lineTo ((float) i, -ring[(writeIndex + i) % ringSize]);
    return path;
}

void OscScope::paint (juce::Graphics& g)
{
    refreshColors();

    glow = juce::jlimit (0.0f, 1.0f, glow + (random.nextFloat() - 0.5f) * walkSpeed / 20.0f);

    auto& current = traceImages[alternate ? 1 : 0];
    auto& previous = traceImages[alternate ? 0 : 1];

    const double now = clock ? clock() : secondsNow();
    // The floor of 1 prevents a division by zero; a maxFps of 50 gives a 0.02 second interval.
    const bool intervalPassed = now - lastRepaintTime >= 1.0 / juce::jmax (1.0f, maxFps);
    if (intervalPassed)
        lastRepaintTime = now;
    const bool newFrame = intervalPassed || frameDue;
    frameDue = false;

    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    if (processor == nullptr)
        return;

    if (! newFrame)
    {
        // Repainted for another reason (a parent, an overlapping window): show the last frame again.
        DirectDraw::drawImageAt (g, previous, 0, 0);
        paintShine (g, this);
        paintBevel (g, this, getWidth(), getHeight());
        return;
    }

    readSamples();
    auto path = buildTrace();

    float level = 0.0f;
    for (auto v : ring)
        level = juce::jmax (level, v);
    level = juce::jlimit (0.0f, 2.0f, level);

    const auto bounds = path.getBounds();
    // NaN bounds would give an unusable transform. Returning here leaves both images and the
    // alternation as they were.
    if (bounds.getWidth() < 0.01f || std::isnan (bounds.getWidth()) || std::isnan (bounds.getHeight()))
        return;

    const float W = (float) current.getWidth(), H = (float) current.getHeight();
    // Width and height scale independently. In an image 100 pixels high, +-1.1 spans y = 5 to 95,
    // so a sample of 1 lands near y = 9; larger peaks shrink the whole trace.
    path.applyTransform (path.getTransformToScaleToFit (0.0f, 0.05f * H, W, 0.9f * H, false));

    // Fading compounds from frame to frame, and louder audio leaves a shorter tail: with glow 0.8
    // the factor is 0.86 at level 0 and 0.66 at level 1.
    previous.multiplyAllAlphas (juce::jlimit (0.0f, 1.0f, 0.7f + 0.2f * glow - 0.2f * level));
    // This image still holds the frame before last, which would otherwise show through.
    current.clear (current.getBounds());
    {
        juce::Graphics trace (current);
        DirectDraw::drawImageAt (trace, previous, 0, 0);
        const auto text = findColour (StyleSheet::textColourId);
        const auto back = findColour (StyleSheet::backgroundColourId);
        const float sat = juce::jlimit (0.0f, 1.0f, 0.1f + 0.9f * level);
        const auto centre = text.withRotatedHue (0.35f * level)
                                .withBrightness (juce::jlimit (0.0f, 1.0f, 0.5f + 0.5f * level))
                                .withSaturation (sat);
        const auto outer = back.withMultipliedBrightness (0.5f + 0.5f * level).withSaturation (sat);
        trace.setGradientFill (juce::ColourGradient (centre, W / 2.0f, H / 2.0f, outer, 0.0f, H / 2.0f, true));
        trace.strokePath (path, juce::PathStrokeType (1.5f));
    }
    DirectDraw::drawImageAt (g, current, 0, 0);
    // Swapped only once the frame is complete, so an early repaint finds it as the previous image.
    alternate = ! alternate;
    ++framesDrawn;

    paintShine (g, this);
    paintBevel (g, this, getWidth(), getHeight());
}
