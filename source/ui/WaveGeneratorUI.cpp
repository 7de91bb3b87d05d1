#include "ui/WaveGeneratorUI.h"

#include "ui/CurveArea.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
/** The margins a graph's curve is fitted inside: at each side, and above and below. */
constexpr int margin = 4, marginAbove = 8;
} // namespace

juce::AffineTransform paintAsGraph (juce::Graphics& g, juce::Component* c, const juce::Path& shape,
                                    juce::Range<float> valueRange, float, float)
{
    const auto w = c->getWidth();
    const auto h = c->getHeight();
    if (w <= 19 || shape.getBounds().getWidth() <= 0.0f)
        return {};

    // A live wave is drawn again on each of its frames: the fitted copy lives in storage kept
    // between them (painting runs on the message thread only).
    static juce::Path curve;
    curve.clear();
    curve.addPath (shape);

    const auto background = c->findColour (StyleSheet::darkBackgroundColourId);
    g.setColour (background);
    g.fillRect (0, 0, w, h);

    // Two single points keep the value range inside the fitted height, whatever the curve's extent.
    curve.startNewSubPath (0.0f, valueRange.getStart());
    curve.startNewSubPath (0.0f, valueRange.getEnd());

    const auto transform = curve.getTransformToScaleToFit ((float) margin, (float) marginAbove, (float) (w - 2 * margin),
                                                           (float) (h - 2 * marginAbove), false, juce::Justification::centred);
    curve.applyTransform (transform);
    const auto zero = juce::jlimit (0.0f, (float) h, transform.getTranslationY());

    paintCurveArea (g, curve, zero, (float) w, (float) h, background);

    return transform;
}

//==================================================================================================
WaveGeneratorGraph::WaveGeneratorGraph (WaveGenerator::Ptr g)
    : XY_Graph (nullptr, -1, -1)
{
    setWaveGenerator (g);
    addChildComponent (waveSelector);
    waveSelector.addChangeListener (this);
    // The pick reaches the generator at once, not only with the selector's (later) change message: a
    // generator message arriving first would put the selector back and lose the pick. The change
    // message still carries it for owners that give the selector an onChange of their own.
    waveSelector.onChange = [this]
    {
        pickTaken = true;
        takePickedWave();
    };
    refreshUI();
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setOpaque (true);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    waveSelector.removeChangeListener (this);
    if (generator != nullptr)
        generator->removeChangeListener (this);
}

void WaveGeneratorGraph::setWaveGenerator (WaveGenerator::Ptr g)
{
    if (generator != nullptr)
        generator->removeChangeListener (this);
    generator = g;
    if (generator != nullptr)
    {
        generator->addChangeListener (this);
        refreshUI();
    }
}

void WaveGeneratorGraph::refreshUI()
{
    if (generator == nullptr)
        return;
    if (shownType >= 0 && waveSelector.selectedIndex != shownType)
    {
        // A pick whose change message has not come yet: take it rather than put the selector back.
        takePickedWave();
        return;
    }
    const auto type = generator->waveType.load();
    shownType = type;
    if (type != waveSelector.selectedIndex)
    {
        // Quietly: the generator already has this type, and telling it again would render its tables anew.
        waveSelector.selectedIndex = type;
        waveSelector.repaint();
    }
}

void WaveGeneratorGraph::takePickedWave()
{
    shownType = waveSelector.selectedIndex;
    if (generator != nullptr && generator->waveType.load() != waveSelector.selectedIndex)
    {
        generator->waveType = waveSelector.selectedIndex;
        generator->triggerRefresh();
    }
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &waveSelector)
    {
        if (! std::exchange (pickTaken, false))
            takePickedWave();
        return;
    }
    refreshUI();
}

void WaveGeneratorGraph::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    if (w < 11 || h < 11)
        return;
    XY_Graph::resized();
    points.clearQuick();
    points.insertMultiple (0, 0.0f, w);
    waveSelector.setBounds (w - 32, 2, 30, 17);
}

void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent&)
{
    waveSelector.setVisible (true);
}

void WaveGeneratorGraph::mouseExit (const juce::MouseEvent&)
{
    if (! isMouseOver (true))
        waveSelector.setVisible (false);
}

void WaveGeneratorGraph::sampleWave (float* values, int n) const
{
    const auto twoPi = juce::MathConstants<float>::twoPi;
    const auto span = generator->currentAngleChange * 100.0f * (float) n;
    const auto start = generator->getCurrentAngle() - span / 2.0f;
    const auto* y = yParam.get();
    const auto depth = y != nullptr ? y->getParamValueProp() : 1.0f;

    const WaveGenerator::TableReader reader (*generator);
    for (int i = 0; i < n; ++i)
    {
        auto a = std::fmod (start + (n > 1 ? (float) i / (float) (n - 1) : 0.0f) * span, twoPi);
        if (a < 0.0f)
            a += twoPi;
        values[i] = -WaveGenerator::getValueAt (reader, a) * depth;
    }
}

namespace
{
/** The most pixels a strip may have (with its two lines, about 3 MB): a slower wave is drawn whole. */
constexpr float maxStripPixels = 1 << 19;
/** Frames the shape must hold before a strip is drawn for it (a knob being turned changes it at each). */
constexpr int framesBeforeStrip = 3;
/** The width of the lines paintCurveArea strokes and of the lit line laid over it. */
constexpr float lineWidth = 1.5f, litLineWidth = 1.75f;

/** The phase a graph w pixels wide spans: a hundred samples of the generator's phase step per point. */
float spanOf (const WaveGenerator& generator, int n) { return generator.currentAngleChange * 100.0f * (float) n; }

juce::ColourGradient litLineGradient (juce::Colour highlight, float w)
{
    juce::ColourGradient light (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
    light.addColour (0.5, highlight);
    light.addColour (0.501, juce::Colours::black.withAlpha (0.75f));
    return light;
}
} // namespace

void WaveGeneratorGraph::readShape (std::vector<float>& out) const
{
    out.clear();
    const auto* y = yParam.get();
    const auto span = spanOf (*generator, points.size());
    // Sums over the table (at most 512 of its values, evenly spread: a new wave changes nearly all)
    // tell a new wave from the one drawn; the span is kept to 1/4096 of an octave, so a rate that
    // wavers by a rounding error keeps its strip.
    const WaveGenerator::TableReader reader (*generator);
    const auto& table = reader->currentWave;
    const int step = juce::jmax (1, table.size() / 512);
    double sum = 0.0, weighted = 0.0;
    for (int i = 0; i < table.size(); i += step)
    {
        sum += table.getUnchecked (i);
        weighted += (double) table.getUnchecked (i) * (double) (i % 251 + 1);
    }
    out.insert (out.end(), {(float) getWidth(), (float) getHeight(), y != nullptr ? y->getParamValueProp() : 1.0f,
                            span > 0.0f ? std::round (std::log2 (span) * 4096.0f) : 0.0f, (float) table.size(),
                            (float) sum, (float) weighted});
    CachedLayer::addColour (out, findColour (StyleSheet::darkBackgroundColourId));
    CachedLayer::addColour (out, findColour (StyleSheet::highlightColourId));
}

int WaveGeneratorGraph::stripOffset() const
{
    const auto twoPi = juce::MathConstants<float>::twoPi;
    auto start = std::fmod (generator->getCurrentAngle() - spanOf (*generator, points.size()) / 2.0f, twoPi);
    if (! std::isfinite (start))
        start = 0.0f;
    if (start < 0.0f)
        start += twoPi;
    const auto last = strip.area.getWidth() - (getWidth() - 2 * margin);
    return juce::jlimit (0, juce::jmax (0, last), juce::roundToInt (start / strip.radiansPerPixel));
}

void WaveGeneratorGraph::drawStrip (const std::vector<float>& forShape)
{
    strip.shape = forShape;
    strip.usable = false;
    const int w = getWidth(), h = getHeight();
    const auto inner = w - 2 * margin;
    const auto span = spanOf (*generator, points.size());
    if (inner < 12 || h < 20 || ! (span > 0.0f) || ! std::isfinite (span))
        return;
    const auto twoPi = juce::MathConstants<float>::twoPi;
    const auto radiansPerPixel = span / (float) inner;
    const auto cycle = std::ceil (twoPi / radiansPerPixel);
    if (! ((cycle + (float) inner) * (float) h <= maxStripPixels))
        return;
    const auto width = (int) cycle + inner + 2;

    const auto* y = yParam.get();
    const auto depth = y != nullptr ? y->getParamValueProp() : 1.0f;
    std::vector<float> values ((size_t) width);
    {
        const WaveGenerator::TableReader reader (*generator);
        for (int i = 0; i < width; ++i)
            values[(size_t) i] = -WaveGenerator::getValueAt (reader, std::fmod ((float) i * radiansPerPixel, twoPi)) * depth;
    }
    // Fitted as a window of it is drawn, but to the heights of the whole cycle: within ±1.2 the scale is
    // the window's; a wave ringing past that keeps one scale as it runs, where a window's would change.
    const auto [lowest, highest] = std::minmax_element (values.begin(), values.end());
    const auto bottom = juce::jmin (-1.2f, *lowest), top = juce::jmax (1.2f, *highest);
    const auto scale = (float) (h - 2 * marginAbove) / (top - bottom);
    juce::Path wave;
    wave.preallocateSpace (3 * width + 8);
    for (int i = 0; i < width; ++i)
    {
        const auto at = (float) marginAbove + (values[(size_t) i] - bottom) * scale;
        if (i == 0)
            wave.startNewSubPath (0.0f, at);
        else
            wave.lineTo ((float) i, at);
    }
    const auto zero = juce::jlimit (0.0f, (float) h, (float) marginAbove - bottom * scale);

    const auto background = findColour (StyleSheet::darkBackgroundColourId);
    strip.area = juce::Image (juce::Image::ARGB, width, h, false);
    {
        juce::Graphics g (strip.area);
        g.setColour (background);
        g.fillRect (0, 0, width, h);
        fillCurveArea (g, wave, zero, (float) h, background);
    }
    juce::Path outline;
    for (auto [image, stroke] : {std::pair (&strip.line, lineWidth), std::pair (&strip.litLine, litLineWidth)})
    {
        *image = juce::Image (juce::Image::SingleChannel, width, h, true);
        juce::PathStrokeType (stroke).createStrokedPath (outline, wave);
        juce::Graphics g (*image);
        g.setColour (juce::Colours::white);
        g.fillPath (outline);
    }

    strip.rows.assign ((size_t) width, {h, -1});
    const juce::Image::BitmapData line (strip.line, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData lit (strip.litLine, juce::Image::BitmapData::readOnly);
    for (int row = 0; row < h; ++row)
    {
        const auto* a = line.getLinePointer (row);
        const auto* b = lit.getLinePointer (row);
        for (int i = 0; i < width; ++i)
            if ((a[i * line.pixelStride] | b[i * lit.pixelStride]) != 0)
            {
                auto& r = strip.rows[(size_t) i];
                r.first = juce::jmin (r.first, row);
                r.second = row;
            }
    }
    strip.radiansPerPixel = radiansPerPixel;
    strip.usable = true;
}

void WaveGeneratorGraph::showStrip (int offset)
{
    const int w = getWidth(), h = getHeight();
    const auto inner = w - 2 * margin;
    if (firstImage.getWidth() != w || firstImage.getHeight() != h || firstImage.getFormat() != juce::Image::ARGB)
        firstImage = juce::Image (juce::Image::ARGB, w, h, false);

    const auto background = findColour (StyleSheet::darkBackgroundColourId);
    const auto backgroundPixel = background.getPixelARGB();
    juce::Image::BitmapData out (firstImage, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData area (strip.area, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData line (strip.line, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData lit (strip.litLine, juce::Image::BitmapData::readOnly);
    for (int row = 0; row < h; ++row)
    {
        auto* dest = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (row));
        std::fill (dest, dest + margin, backgroundPixel);
        std::fill (dest + margin + inner, dest + w, backgroundPixel);
        std::memcpy (dest + margin, area.getPixelPointer (offset, row), (size_t) inner * sizeof (juce::PixelARGB));
    }

    // The lines take their colours where they lie in the window: the radial gradient from its centre,
    // then the light that is bright before the present and dark after it.
    constexpr int entries = 256;
    juce::PixelARGB radial[entries], light[entries];
    curveStrokeGradient (background, (float) w, (float) h).createLookupTable (radial, entries);
    litLineGradient (findColour (StyleSheet::highlightColourId), (float) w).createLookupTable (light, entries);
    const auto cx = (float) w / 2.0f, cy = (float) h / 2.0f;
    const auto toEntry = (float) (entries - 1) / std::sqrt (cx * cx + cy * cy);
    for (int x = margin; x < margin + inner; ++x)
    {
        const auto column = offset + x - margin;
        const auto [first, last] = strip.rows[(size_t) column];
        const auto& lightHere = light[juce::jlimit (0, entries - 1, juce::roundToInt ((float) x / (float) w * (float) (entries - 1)))];
        for (int row = first; row <= last; ++row)
        {
            auto* dest = reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, row));
            if (const auto a = *line.getPixelPointer (column, row))
            {
                const auto dx = (float) x - cx, dy = (float) row - cy;
                dest->blend (radial[juce::jmin (entries - 1, juce::roundToInt (std::sqrt (dx * dx + dy * dy) * toEntry))], a);
            }
            if (const auto b = *lit.getPixelPointer (column, row))
                dest->blend (lightHere, b);
        }
    }
}

bool WaveGeneratorGraph::picturesAreOpaque() const
{
    // Both ways of drawing fill the whole picture with the background first; without a generator
    // nothing is drawn.
    return generator != nullptr && findColour (StyleSheet::darkBackgroundColourId).isOpaque() && firstImage.getBounds() == getLocalBounds()
           && ! showSecondImage;
}

void WaveGeneratorGraph::addPictureInputs (std::vector<float>& inputs)
{
    refreshColors();
    if (generator == nullptr)
        return;
    readShape (shapeNow);
    inputs.insert (inputs.end(), shapeNow.begin(), shapeNow.end());
    // Shown from its strip, the picture changes only when the window moves by a pixel.
    if (stripShows (shapeNow))
    {
        inputs.push_back ((float) stripOffset());
        return;
    }
    const auto n = points.size();
    const auto first = inputs.size();
    inputs.resize (first + (size_t) n);
    sampleWave (inputs.data() + first, n);
}

void WaveGeneratorGraph::refreshGraph()
{
    refreshColors();
    if (generator == nullptr)
        return;

    readShape (shapeNow);
    steadyFrames = shapeNow == lastShape ? steadyFrames + 1 : 0;
    lastShape = shapeNow;
    if (shapeNow != strip.shape && steadyFrames >= framesBeforeStrip)
        drawStrip (shapeNow);
    if (stripShows (shapeNow))
    {
        showStrip (stripOffset());
        return;
    }
    // Only the curve drawn whole reads the points.
    sampleWave (points.getRawDataPointer(), points.size());
    drawPoints();
}

void WaveGeneratorGraph::drawPoints()
{
    const auto n = points.size();
    curve.clear();
    for (int i = 0; i < n; ++i)
    {
        const auto value = points.getUnchecked (i);
        if (i == 0)
            curve.startNewSubPath (0.0f, value);
        else
            curve.lineTo ((float) i, value);
    }

    juce::Graphics g (firstImage);
    const auto transform = paintAsGraph (g, this, curve, {-1.2f, 1.2f}, 0.0f, 0.0f);
    curve.applyTransform (transform);

    const auto w = (float) getWidth();
    g.setGradientFill (litLineGradient (findColour (StyleSheet::highlightColourId), w));
    g.strokePath (curve, juce::PathStrokeType (litLineWidth));
}
