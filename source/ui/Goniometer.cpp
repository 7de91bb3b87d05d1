/*
 * Turns waiting left and right samples into a trace, drawn into one of two images while the other,
 * holding the previous result, is laid over it turned and zoomed. hasFrameToShow and refreshGraph
 * test the left queue against the same threshold, so a refresh that finds too little leaves both
 * images alone. drain fills the sample arrays, wanderTrail shifts the trail's settings, and the
 * closing flip of showSecondImage makes the fresh image the source for the next refresh.
 */
#include "ui/Goniometer.h"

Goniometer::Goniometer (LockFreeQueue::Ptr left, LockFreeQueue::Ptr right, const CustomPlayHead* p)
    : XY_Graph (nullptr, -1, -1)
    , playHead (p)
    , leftQueue (std::move (left))
    , rightQueue (std::move (right))
{
    setBaseColorShift (0.5f, 1.4f);
    // drain needs arrays that are not empty: with a capacity of 0 its surplus loop would read
    // chunks of 0 and never end.
    leftSamples.insertMultiple (0, 0.0f, 200);
    rightSamples.insertMultiple (0, 0.0f, 200);
    setOpaque (true);
}

Goniometer::~Goniometer() = default;

void Goniometer::resized()
{
    // Under 100 pixels either way the trail images are not rescaled.
    if (getWidth() >= 100 && getHeight() >= 100)
        rescaleImages();
}

bool Goniometer::hasFrameToShow() const
{
    return leftQueue != nullptr && rightQueue != nullptr && leftQueue->getNumReady() >= minSamplesPerRefresh;
}

void Goniometer::drain (LockFreeQueue& queue, juce::Array<float>& samples)
{
    // With 450 samples waiting and room for 200, the loop reads 200 and then 50 to discard, and
    // the last read keeps the newest 200.
    const auto capacity = samples.size();
    // The surplus is read over the array's own storage, which the newest samples then overwrite.
    for (auto surplus = queue.getNumReady() - capacity; surplus > 0;)
    {
        const auto chunk = juce::jmin (surplus, capacity);
        queue.readFrom (samples.getRawDataPointer(), chunk);
        surplus -= chunk;
    }
    queue.readFrom (samples.getRawDataPointer(), juce::jmin (queue.getNumReady(), capacity));
}

void Goniometer::wanderTrail()
{
    auto& random = juce::Random::getSystemRandom();
    // A step lies between -0.01 and 0.01. The limit of 0.05 is a fraction of a right angle, so the
    // trail turns at most 4.5 degrees a refresh.
    trailRotation = juce::jlimit (-0.05f, 0.05f, trailRotation + 0.01f - 0.02f * random.nextFloat());
    trailZoom = juce::jlimit (0.95f, 1.5f, trailZoom + 0.01f - 0.02f * random.nextFloat());
    trailFade = juce::jlimit (0.5f, 0.99f, trailFade + 0.05f - 0.1f * random.nextFloat());
}

void Goniometer::refreshGraph()
{
    if (leftQueue == nullptr || rightQueue == nullptr)
        return;
    const auto n = leftQueue->getNumReady();
    if (n < minSamplesPerRefresh)
        return;

    // Both arrays reach at least n here, which keeps the unchecked reads in the plot loop in
    // range.
    if (leftSamples.size() < n)
    {
        leftSamples.resize (n);
        rightSamples.resize (n);
    }
    drain (*leftQueue, leftSamples);
    drain (*rightQueue, rightSamples);

    // Beat 1 is also what a play head without a position reports.
    if (playHead == nullptr || playHead->getCurrentBeat() == 1)
        wanderTrail();

    auto& back = showSecondImage ? firstImage : secondImage;
    const auto& front = showSecondImage ? secondImage : firstImage;
    // The back image still holds the picture from two refreshes ago, so it is faded rather than
    // cleared.
    back.multiplyAllAlphas (trailFade);

    const auto width = back.getWidth();
    const auto height = back.getHeight();
    const auto cx = width / 2;
    const auto cy = height / 2;
    const auto text = findColour (StyleSheet::textColourId);

    juce::Path trace;
    for (int i = 0; i < n; ++i)
    {
        const auto l = leftSamples.getUnchecked (i);
        const auto r = rightSamples.getUnchecked (i);
        // A sample of 1 lands halfway from centre to edge: in an image 400 wide, 200 + 100 = 300.
        // Pixels beyond the edge are ignored by setPixelAt.
        const auto px = cx + (int) ((float) width / 4.0f * l);
        const auto py = cy + (int) ((float) height / 4.0f * r);
        if (i == 0)
            trace.startNewSubPath ((float) px, (float) py);
        else
            trace.lineTo ((float) px, (float) py);

        const auto sum = std::abs (0.5f * l) + std::abs (0.5f * r);
        // Maps -100..0 dB to 0..1: l = r = 0.1 gives a sum of 0.1, -20 dB and t = 0.8. Silence is
        // set apart because log10 has no finite value at 0.
        const auto t = sum > 0.0f ? juce::jlimit (0.0f, 1.0f, (juce::jmax (20.0f * std::log10 (sum), -100.0f) + 100.0f) / 100.0f)
                                  : 0.0f;
        back.setPixelAt (px, py, text.withRotatedHue (0.5f * t).withSaturation (0.6f * std::sqrt (t) + 0.4f).withAlpha (1.0f));
        // Averaged per sample, not per refresh, so its speed follows the amount of audio plotted.
        levelAverage = 0.996f * levelAverage + 0.004f * t;
    }

    const auto a = levelAverage;
    const auto base = text.withRotatedHue (0.6f * a + 0.05f).withBrightness (0.75f * a + 0.25f).withSaturation (a);
    juce::ColourGradient stroke (base.withAlpha (0.5f), (float) width / 2.0f, (float) height / 2.0f,
                                 base.withRotatedHue (0.1f).withAlpha (0.1f), 0.0f, 0.0f, true);
    stroke.addColour (0.2 * a + 0.4, base.withRotatedHue (0.1f).withAlpha (0.3f));

    {
        // The scope ends the drawing before the flip hands this image on as the next source.
        juce::Graphics g (back);
        g.setOpacity (0.7f);
        const auto centreX = (float) width / 2.0f;
        const auto centreY = (float) height / 2.0f;
        g.drawImageTransformed (front, juce::AffineTransform::rotation (trailRotation * juce::MathConstants<float>::halfPi,
                                                                        centreX, centreY)
                                           .scaled (trailZoom, trailZoom, centreX, centreY));
        g.setGradientFill (stroke);
        g.strokePath (trace, juce::PathStrokeType (2.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    showSecondImage = !showSecondImage;
}
