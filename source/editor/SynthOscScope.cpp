#include "editor/SynthOscScope.h"

#include "synth/QuintaraSynthAP.h"

#include <cmath>

SynthOscScope::SynthOscScope (QuintaraSynthAP* s)
    : synth (s)
{
    ring.insertMultiple (0, 0.0f, 200);
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
}

SynthOscScope::~SynthOscScope() = default;

void SynthOscScope::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w < 60 || h < 20)
        return;
    imageA = imageA.rescaled (w, h, juce::Graphics::mediumResamplingQuality);
    imageB = imageB.rescaled (w, h, juce::Graphics::mediumResamplingQuality);
    ring.clearQuick();
    ring.insertMultiple (0, 0.0f, w);
    ringPosition = 0;
    if (synth != nullptr)
        synth->setScopeQueueSize (2 * w);
}

namespace
{
/** Frames of unchanged, silent samples after which the trail has faded into the background for
    good (each frame lays 10 % of the background over it: 0.9^60 is far below one step of 255). */
constexpr int framesToRest = 60;

bool isSilent (const juce::Array<float>& samples)
{
    for (auto v : samples)
        if (std::abs (v) > 1.0e-6f)
            return false;
    return true;
}
} // namespace

bool SynthOscScope::hasFrameToShow() const
{
    if (synth == nullptr)
        return false;
    auto queue = synth->getScopeQueue();
    if (queue == nullptr || queue->getNumReady() <= 10)
        return false;
    if (silentFrames < framesToRest)
        return true;

    // At rest: a running synthesizer keeps sending silence, which would only draw the same flat
    // line over a faded picture. The samples are taken without drawing; the scope wakes with the
    // first one that is not silent.
    auto& self = const_cast<SynthOscScope&> (*this);
    const int read = queue->readToArray (&self.ring, self.ringPosition);
    if (self.ring.size() > 0)
        self.ringPosition = (self.ringPosition + read) % self.ring.size();
    if (isSilent (ring))
        return false;
    self.silentFrames = 0;
    return true;
}

bool SynthOscScope::drawNewFrame()
{
    auto queue = synth != nullptr ? synth->getScopeQueue() : nullptr;
    const int n = ring.size();
    if (queue == nullptr || n == 0 || queue->getNumReady() <= 10)
        return false;

    const int read = queue->readToArray (&ring, ringPosition);
    ringPosition = (ringPosition + read) % n;
    silentFrames = isSilent (ring) ? juce::jmin (silentFrames + 1, framesToRest) : 0;

    juce::Path path;
    path.preallocateSpace (3 * (n + 2));
    path.startNewSubPath (0.0f, ring[ringPosition]);
    int k = ringPosition - 1;
    float m = 0.0f;
    for (int i = 1; i < n; ++i)
    {
        if (k < 0)
            k = n - 1;
        path.lineTo ((float) i, ring[k]);
        --k;
    }
    for (auto v : ring)
        m = juce::jmax (m, v);
    path.startNewSubPath (0.0f, 0.1f);
    path.startNewSubPath (0.0f, -0.1f);

    if (path.isEmpty() || path.getBounds().getWidth() <= 0.01f)
        return false;

    auto& back = frontIsB ? imageA : imageB;
    auto& front = frontIsB ? imageB : imageA;
    const int W = back.getWidth(), H = back.getHeight();
    path.scaleToFit (0.0f, 0.4f * (float) H, (float) W, 0.2f * (float) H, false);

    back.moveImageSection (0, 1, 0, 0, W, H);
    {
        juce::Graphics g (back);
        g.drawImageTransformed (front, juce::AffineTransform::scale (1.1f, 1.1f, (float) (W / 2), (float) (H / 2 - 3)));
        g.setColour (findColour (StyleSheet::darkBackgroundColourId).withAlpha (0.1f));
        g.fillAll();

        m = juce::jlimit (0.0f, 1.0f, m);
        const auto c1 = findColour (StyleSheet::textColourId).withRotatedHue (0.4f * m).withSaturation (0.7f * m + 0.3f).withAlpha (0.7f);
        const auto c2 = c1.withRotatedHue (0.1f);
        juce::ColourGradient gradient (c1, 0.0f, (float) H / 2.0f - 25.0f, c2, 0.0f, (float) H / 2.0f + 25.0f, false);
        gradient.addColour (0.5, c1.withMultipliedBrightness (0.25f).withRotatedHue (0.07f));
        g.setGradientFill (gradient);
        g.strokePath (path, juce::PathStrokeType (1.4f));
    }
    frontIsB = ! frontIsB;
    ++framesDrawn;
    return true;
}

void SynthOscScope::paint (juce::Graphics& g)
{
    refreshColors();
    // A new frame when the clock asked for one, or when the whole view is painted (a snapshot, a
    // window shown); a widget in front repainting its own area shows the last frame again, so
    // that the picture neither runs ahead nor tears where the widget lies.
    const bool wholeView = g.getClipBounds().contains (getLocalBounds());
    if (frameDue || wholeView)
    {
        frameDue = false;
        drawNewFrame();
    }
    const auto& front = frontIsB ? imageB : imageA;
    // The picture at its own size, inside a one-pixel margin: a copy of pixels, not a resampling of
    // the whole image every frame.
    const int w = juce::jmin (getWidth(), front.getWidth()) - 2, h = juce::jmin (getHeight(), front.getHeight()) - 2;
    if (w > 0 && h > 0)
        g.drawImage (front, 1, 1, w, h, 1, 1, w, h);
}

//==================================================================================================
SynthDebugUI::SynthDebugUI (QuintaraSynthAP* s)
    : canvasGraphics (std::make_unique<juce::Graphics> (canvas))
    , synth (s)
{
    setName ("Synth Debug");
    setOpaque (true);
    startTimer (2000);
    setSize (800, 500);
}

SynthDebugUI::~SynthDebugUI()
{
    stopTimer();
    canvasGraphics.reset();
}

void SynthDebugUI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}
