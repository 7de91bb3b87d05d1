/*
 * Draws live audio spectra in two views that are paced by the refresh clock. Both do their work in
 * hasFrameToShow, which brings an off-screen image up to date and answers whether a repaint is
 * needed; paint then puts that image on screen. FFTGraphView makes a curve from the processor's
 * mel bands and adds it faintly to a trail that fades from frame to frame. Spectrogram turns the
 * frames of a history into coloured columns, going round the picture as the history does. The
 * bevel functions at the end outline a component's edges, shifted by where it sits on the monitor.
 */
#include "ui/FFTUI.h"
#include "ui/RefreshClock.h"
#include "ui/ScreenPlacement.h"

#include <cmath>

#include "shared/globals.h"
#include "synth/FFT.h"
#include "synth/FFTHistory.h"
#include "ui/DirectDraw.h"

//==================================================================================================
FFTGraphView::FFTGraphView (FFTProcessor* analyser)
    : processor (analyser)
{
    setWantsKeyboardFocus (false);
    setInterceptsMouseClicks (false, false);
    removeMouseListener (this);
    maxFps = 30.0f;
    setSize (300, 300);
    rebuildGradient();
    if (processor != nullptr)
        processor->showSpectrum();
}

FFTGraphView::~FFTGraphView() = default;

// About one band for every two pixels, rounded up to a power of two and kept within 256 to 1024: a
// width of 300 gives 256, 1000 gives 512 and 3000 gives 1024.
int FFTGraphView::bandsForWidth (int width)
{
    return juce::jlimit (256, 1024, (int) juce::nextPowerOfTwo (juce::jmax (1, width / 2)));
}

void FFTGraphView::rebuildGradient()
{
    if (ownerSetsGradient)
        return;
    const auto b = findColour (StyleSheet::darkBackgroundColourId).getBrightness();
    // The brightness is moved away from the background's and stays between 0.2 and 1: a background
    // of 0.1 gives 0.7 * 0.8 + 0.2 = 0.76, one of 0.5 gives 0.28.
    const auto base = juce::Colours::purple.withSaturation (0.7f).withBrightness (std::fmod (b + 0.6f, 1.0f) * 0.8f + 0.2f);
    const auto width = (float) juce::jmax (1, trail.getWidth());
    // Both ends are fully transparent, so the curve fades out towards the left and right borders.
    gradient = juce::ColourGradient (base.withAlpha (0.0f), 0.0f, 0.0f, base.withRotatedHue (0.95f).withAlpha (0.0f),
                                     width, 0.0f, false);
    for (auto stop : {0.2f, 0.4f, 0.6f, 0.8f})
        gradient.addColour (stop, base.withRotatedHue (stop));
}

void FFTGraphView::lookAndFeelChanged()
{
    SyncRepaintComponent::lookAndFeelChanged();
    resized();
}

void FFTGraphView::resized()
{
    sameFrames = 0;
    // Activity is never negative, so -1 matches no frame and the next one counts as changed even
    // if the audio stands still.
    lastActivity = -1.0f;
    if (getWidth() > 20 && getHeight() > 20)
        trail = trail.rescaled (getWidth(), getHeight(), juce::Graphics::mediumResamplingQuality);
    points.resize (bandsForWidth (getWidth()));
    rebuildGradient();
}

void FFTGraphView::update()
{
    if (processor == nullptr || trail.getWidth() < 20 || trail.getHeight() < 20 || !isVisible() || points.isEmpty())
        return;
    // Waits for a quarter of the FFT size in new samples, for example 512 at a size of 2048,
    // before asking for another spectrum.
    if (processor->getNumReadyInQueue() < processor->fftSize.load() / 4)
        return;

    const int n = points.size();
    auto& values = differenceMode ? processor->getMelDiffSpec (n) : processor->getMelSpectrum (n, true);
    // Bands the processor gave no value for get -1, the mark that the loop below skips.
    for (int i = 0; i < n; ++i)
        points.setUnchecked (i, i < values.size() ? values.getUnchecked (i) : -1.0f);

    curve.clear();
    // Two empty sub-paths pin the vertical extent to at least 0..1 before the path is scaled.
    curve.startNewSubPath (0.0f, 0.0f);
    curve.startNewSubPath (0.0f, 1.0f);
    bool started = false;
    for (int i = 0; i < n; ++i)
    {
        const float v = points.getUnchecked (i);
        if (std::isinf (v) || v == -1.0f) // a band without bins
            continue;
        // Larger values lie higher, as y grows downwards. A plain value of 0 maps to 0.975 and 3.9
        // to 0; in difference mode 0 sits in the middle at 0.5. A value beyond that range widens
        // the path's bounds, so the scaling below squeezes the curve instead of cutting it.
        const auto y = (float) (differenceMode ? (double) v * -0.125 + 0.5 : (double) v * -0.25 + 0.975);
        if (!started)
        {
            // The outline starts at the bottom left and rises to the first usable band's height at
            // x = 0, so skipped bands at the start become a flat stretch. The line to (n, 1) after
            // the loop brings it back to the bottom for filling.
            curve.startNewSubPath (0.0f, 1.0f);
            curve.lineTo (0.0f, y);
            started = true;
        }
        curve.lineTo ((float) i, y);
    }
    curve.lineTo ((float) n, 1.0f);

    const auto bounds = curve.getBounds();
    if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
        curve.scaleToFit (0.0f, 0.0f, (float) trail.getWidth(), (float) trail.getHeight(), false);
    updated = true;
}

// Number of multiplications by fadeMultiple that bring full alpha, 255, down to about one step:
// 0.9 gives ln(1/255) / ln(0.9) = 52.6, so 53 frames. The early returns keep the logarithm away
// from factors of 0 or less and from a division by zero at 1.
int FFTGraphView::framesToFadeOut() const
{
    if (fadeMultiple <= 0.0f)
        return 1;
    if (fadeMultiple >= 1.0f)
        return 255;
    return juce::jlimit (1, 255, (int) std::ceil (std::log (1.0 / 255.0) / std::log ((double) fadeMultiple)));
}

bool FFTGraphView::hasFrameToShow() const
{
    // Called by the clock once per frame interval, and a repaint follows a true answer.
    return const_cast<FFTGraphView&> (*this).advanceFrame();
}

bool FFTGraphView::advanceFrame()
{
    if (getWidth() < 50 || getHeight() < 50)
        return false;

    const bool fresh = processor != nullptr && processor->getNumReadyInQueue() >= processor->fftSize.load() / 4;
    if (fresh)
        update();
    if (!updated || processor == nullptr)
        return false;

    const auto sinceBlock = juce::Time::getMillisecondCounter() - processor->lastBlockTime.load();
    const bool nowActive = sinceBlock <= 100;
    // Silent and faded out: nothing moves until new audio comes.
    if (!fresh && !nowActive && activity <= 0.0f && silentFrames >= framesToFadeOut())
        return false;

    // Strength rises by 10 a frame while blocks arrive and falls by 5 once they stop for more than
    // 100 ms, so it dies away half as fast as it builds up.
    auto nextActivity = activity;
    if (nowActive)
    {
        if (nextActivity < activityMax)
            nextActivity += 10.0f;
    }
    else if (nextActivity > 0.0f)
        nextActivity -= 5.0f;
    nextActivity = juce::jlimit (0.0f, activityMax, nextActivity);

    // The same curve drawn at the same strength, frame after frame: once the trail has had the frames
    // it takes to fade out, it holds nothing but that curve and another frame would change nothing.
    const bool same = nowActive == lastActive && nextActivity == lastActivity && points == lastPoints;
    if (same && sameFrames >= framesToFadeOut())
        return false;
    sameFrames = same ? sameFrames + 1 : 0;
    if (!same)
    {
        lastPoints = points;
        lastActivity = nextActivity;
        lastActive = nowActive;
    }

    active = nowActive;
    activity = nextActivity;
    // The cap of 1000 keeps the counter from growing without end and lies above 255, the most
    // framesToFadeOut can return, so the silence test above can still be met.
    if (active)
        silentFrames = 0;
    else if (activity <= 0.0f && silentFrames < 1000)
        ++silentFrames;

    const juce::PathStrokeType stroke (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    // Fading comes before the new curve is drawn, so only older frames lose strength. During
    // silence the trail loses its colour as well.
    trail.multiplyAllAlphas (fadeMultiple);
    if (!active)
        trail.desaturate();
    {
        juce::Graphics tg (trail);
        tg.setGradientFill (gradient);
        const float k = activity / activityMax;
        if (k > 0.0f)
        {
            // setOpacity acts on the current fill, so it has to follow setGradientFill. At full
            // activity the curve goes in at 0.125, at half activity at 0.0625.
            tg.setOpacity (k * 0.125f);
            if (differenceMode)
                tg.strokePath (curve, stroke);
            else
                tg.fillPath (curve);
        }
    }
    return true;
}

void FFTGraphView::paint (juce::Graphics& g)
{
    // Returning here leaves frameDue as it was, since nothing has been drawn.
    if (getWidth() < 50 || getHeight() < 50 || !RefreshClock::isOnDisplay (*this))
        return;
    frameDue = false;
    if (!updated || processor == nullptr)
        return;

    if (!curve.getBounds().isEmpty())
    {
        const juce::PathStrokeType stroke (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
        g.setGradientFill (gradient);
        g.strokePath (curve, stroke);
        // The curve was scaled to the trail's size, so both line up at the origin without further
        // scaling.
        DirectDraw::drawImageAt (g, trail, 0, 0);
    }
}

//==================================================================================================
Spectrogram::Spectrogram (FFT_History* h)
    : history (h)
{
    const int bins = h != nullptr && h->processor != nullptr ? h->processor->fftSize.load() / 2 : 0;
    picture = picture.rescaled (1000, juce::jmax (1, bins), juce::Graphics::mediumResamplingQuality);
    picture.clear (picture.getBounds(), juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonColourId, juce::Colours::white);

    // The ids follow the order of this list, and getSpectralDataForY picks its data by them; a
    // reordering has to be made in both places.
    int id = 1;
    for (auto* text : {"FFT Mag", "FFT Phase", "FFT Change", "Mel FFT", "Mel Change", "MFCC", "MFCC Change"})
        viewSelector.addItem (text, id++);
    addChildComponent (viewSelector);
    viewSelector.setSelectedId (1, juce::sendNotificationAsync);
    // A new choice shows in the columns painted from now on; columns already drawn keep theirs.
    viewSelector.onChange = [] {};
    setInterceptsMouseClicks (true, true);
    setOpaque (true);
}

Spectrogram::~Spectrogram() = default;

void Spectrogram::resized()
{
    viewSelector.setBounds (4, 4, 100, 20);
}

// Value for height t, where 0 is the bottom and 1 the top. A missing frame, an empty array or an
// index past the end gives 0.
float Spectrogram::getSpectralDataForY (FFT_Frame* frame, float t)
{
    if (frame == nullptr)
        return 0.0f;

    const int id = viewSelector.getSelectedId();
    if (id >= 1 && id <= 3)
    {
        const int count = frame->bins.size();
        const auto f = spectrumRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, t));
        // Spreads the bins evenly over 20 to 20000 Hz: with 1024 bins, 10010 Hz gives index 512.
        // Exactly 20000 Hz gives 1024, which is past the end and returns 0.
        const int k = (int) ((f - 20.0f) / 19980.0f * (float) count);
        if (k < 0 || k >= count)
            return 0.0f;
        const auto& bin = frame->bins.getReference (k);
        if (id == 1)
            return bin.magnitude;
        // Phase is shown only for bins louder than 0.01, shifted up by 1 so that a deviation of 0
        // is visible.
        if (id == 2)
            return bin.magnitude > 0.01f ? bin.phaseDeviation + 1.0f : 0.0f;
        return bin.magnitudeChange;
    }

    const juce::Array<float>* values = &frame->melSpectrum;
    float scale = 1.0f;
    if (id == 5)
        values = &frame->melChange;
    else if (id == 6)
    {
        values = &frame->mfcc;
        scale = 0.25f;
    }
    const int m = (int) ((float) values->size() * t);
    return m >= 0 && m < values->size() ? values->getUnchecked (m) * scale : 0.0f;
}

// Paints frame c into its share of the picture's width. The range takes in the first pixel of the
// next column, so rounding leaves no gaps; that pixel is painted over when the next frame is
// drawn.
void Spectrogram::drawColumn (int c, int frameCount)
{
    FFT_Frame* frame = history->getFrame (c);
    const int w = picture.getWidth(), h = picture.getHeight();
    // The 64-bit product keeps c * w from overflowing for long histories and wide pictures.
    const int x0 = (int) ((juce::int64) c * w / frameCount);
    const int x1 = juce::jmin (w - 1, (int) ((juce::int64) (c + 1) * w / frameCount));
    float b = 0.0f;
    for (int y = 0; y < h; ++y)
    {
        const float t = 1.0f - (float) y / (float) h;
        const float v = getSpectralDataForY (frame, t);
        // 2.5 and above is full brightness, 1.25 is half. A negative value keeps the brightness of
        // the row above, which bridges bands marked as empty.
        if (v >= 0.0f)
            b = juce::jlimit (0.0f, 1.0f, v / 2.5f);
        const auto colour = juce::Colours::purple.withRotatedHue (t).withBrightness (b);
        for (int x = x0; x <= x1; ++x)
            picture.setPixelAt (x, y, colour);
    }
}

bool Spectrogram::hasFrameToShow() const
{
    return const_cast<Spectrogram&> (*this).drawNewColumns();
}

bool Spectrogram::drawNewColumns()
{
    const int frameCount = history != nullptr ? history->getNumFrames() : 0;
    if (frameCount <= 0 || getHeight() <= 0)
        return false;
    bool changed = false;
    // The picture holds one pixel column per frame. After a change of size the old columns are
    // stretched or squeezed to fit rather than drawn again.
    if (picture.getWidth() != frameCount || picture.getHeight() != getHeight())
    {
        picture = picture.rescaled (frameCount, getHeight(), juce::Graphics::mediumResamplingQuality);
        changed = true;
    }

    // A history that shrank leaves both indices possibly past its end: bring them back into it, and
    // never draw more than one full turn at a time.
    const int current = ((history->currentFrame.load() % frameCount) + frameCount) % frameCount;
    if (lastDrawnFrame < 0 || lastDrawnFrame >= frameCount)
        lastDrawnFrame = 0;
    // lastDrawnFrame is the next frame to draw, and the loop stops short of current, whose column
    // waits until the position moves on. From 98 to 2 in a history of 100 it draws 98, 99, 0 and
    // 1.
    for (int drawn = 0; lastDrawnFrame != current && drawn < frameCount; ++drawn)
    {
        drawColumn (lastDrawnFrame, frameCount);
        lastDrawnFrame = (lastDrawnFrame + 1) % frameCount;
        changed = true;
    }
    return changed;
}

void Spectrogram::paint (juce::Graphics& g)
{
    frameDue = false;
    // Nothing to do once the clock drew the columns; a paint before its first frame catches up.
    drawNewColumns();
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, 0.0f,
                                             findColour (StyleSheet::surfaceColourId), 0.0f, h, false));
    g.fillAll();

    const int frameCount = history != nullptr ? history->getNumFrames() : 0;
    // The history can change its length after the columns were drawn; a picture that no longer
    // matches is left out of this paint.
    if (frameCount > 0 && getHeight() > 0 && picture.getWidth() == frameCount && picture.getHeight() == getHeight())
    {
        const int current = ((history->currentFrame.load() % frameCount) + frameCount) % frameCount;
        DirectDraw::drawImageFitted (g, picture, getLocalBounds());

        // Marks the current position in the view's own width: frame 250 of 1000 in a view 400 wide
        // is at x = 100.
        const float x = (float) current / (float) frameCount * w;
        g.setColour (juce::Colours::gold.withAlpha (0.5f));
        g.drawLine (x, 4.0f, x, h - 4.0f, 2.5f);
    }

    paintInfo (g);
    paintShine (g, this);

    const auto s = placement.getScreenBounds().toFloat().getCentre();
    const auto m = placement.getMonitorArea().toFloat().getCentre();
    // Direction from the monitor's centre to this view, 0 being straight up and clockwise
    // positive. The strength k grows with the distance and stops at 0.5 from 200 pixels on; at the
    // centre itself it is 0 and all edges have the plain colour.
    const auto a = std::atan2 (s.x - m.x, m.y - s.y);
    const auto k = juce::jlimit (0.0f, 1.0f, std::hypot (m.x - s.x, m.y - s.y) / 200.0f) * 0.5f;
    const auto base = findColour (StyleSheet::surfaceColourId);
    constexpr auto pi = juce::MathConstants<float>::pi;
    // The order has to match Edge's numeric values, because e picks both the angle and the edge.
    // For a view 100 pixels straight above the centre, k is 0.25 and the first edge gets 1.25
    // times the brightness, the third 0.75.
    const float angles[] = {a, a - pi / 2.0f, a - pi, a + pi / 2.0f};
    for (int e = 0; e < 4; ++e)
    {
        g.setColour (base.withMultipliedBrightness (1.0f + k * std::cos (angles[e])));
        g.fillPath (bevelPath (placement.getScreenBounds().toFloat(), placement.getScale(), m, (Edge) e));
    }
}

void Spectrogram::paintInfo (juce::Graphics& g)
{
    const auto h = (float) getHeight();
    g.setFont (11.0f);
    float f = 20.0f;
    while (true)
    {
        // f is raised before it is used, so the first line is at 30 Hz. Steps are 10 up to 100,
        // 100 up to 1000, 1000 up to 10000 and 2000 up to 20000; these whole numbers are exact in
        // a float, so the == tests for labels hold.
        f += f >= 10000.0f ? 2000.0f : f >= 1000.0f ? 1000.0f : f >= 100.0f ? 100.0f : 10.0f;
        if (f > 20000.0f)
            break;
        // Uses the same range as getSpectralDataForY, which keeps the lines level with the bins
        // they name.
        const float e = juce::jlimit (0.0f, 1.0f, spectrumRange.convertTo0to1 (f));
        const int y = (int) ((1.0f - e) * h);
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.drawHorizontalLine (y, 30.0f, (float) getWidth() - 4.0f);
        if (f == 100.0f || f == 1000.0f || f == 10000.0f)
        {
            g.setColour (juce::Colours::white.withAlpha (0.3f));
            // "10000" is squeezed into the narrow label box rather than cut.
            g.drawFittedText (juce::String ((int) f),
                              juce::Rectangle<float> (4.0f, (1.0f - e) * h - 10.0f, 26.0f, 20.0f).toNearestInt(),
                              juce::Justification::centred, 1, 0.6f);
        }
    }
}

//==================================================================================================
juce::Path getBevelPath (juce::Component* c, Edge e, float)
{
    if (c == nullptr)
        return {};
    return bevelPath (c->getScreenBounds().toFloat(), juce::Component::getApproximateScaleFactorForComponent (c),
                      monitorAreaFor (c->getScreenBounds()).toFloat().getCentre(), e);
}

// Outline of one edge in the component's own units, which is why screen sizes are divided by the
// scale. The lower limits on scale and width prevent division by zero.
juce::Path bevelPath (juce::Rectangle<float> screen, float scale, juce::Point<float> monitorCentre, Edge e)
{
    juce::Path p;
    const auto s = juce::jmax (0.0001f, scale);
    const float w = juce::jmax (1.0f, screen.getWidth());
    const float W = screen.getWidth() / s, H = screen.getHeight() / s;

    if (e == Edge::top || e == Edge::bottom)
    {
        // A strip 4 units thick centred on the border, 2 units longer than the side at each outer
        // corner and 2 shorter at each inner one, so neighbouring edges meet along the corner's
        // diagonal.
        p.addQuadrilateral (-2.0f, -2.0f, W + 2.0f, -2.0f, W - 2.0f, 2.0f, 2.0f, 2.0f);
        if (e == Edge::bottom)
            p.applyTransform (juce::AffineTransform::verticalFlip (H));
    }
    else
    {
        p.addQuadrilateral (-2.0f, -2.0f, -2.0f, H + 2.0f, 2.0f, H - 2.0f, 2.0f, 2.0f);
        if (e == Edge::right)
            p.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi, W / 2.0f, H / 2.0f));
    }

    // Shifts the edge slightly towards the monitor's centre, in proportion to the distance: at
    // scale 1, a component 400 wide whose centre is 240 to the right moves by -0.6. Width divides
    // both axes.
    p.applyTransform (juce::AffineTransform::translation (-(screen.getX() / s + W / 2.0f - monitorCentre.x) / w,
                                                          -(screen.getY() / s + H / 2.0f - monitorCentre.y) / w));
    return p;
}
