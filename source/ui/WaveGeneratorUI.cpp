#include "ui/WaveGeneratorUI.h"

#include "ui/CurveArea.h"

#include <cmath>
#include <utility>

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

    const auto transform = curve.getTransformToScaleToFit (4.0f, 8.0f, (float) w - 8.0f, (float) h - 16.0f, false,
                                                           juce::Justification::centred);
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
    const auto start = generator->currentAngle - span / 2.0f;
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

void WaveGeneratorGraph::addPictureInputs (std::vector<float>& inputs)
{
    refreshColors();
    if (generator == nullptr)
        return;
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

    const auto n = points.size();
    sampleWave (points.getRawDataPointer(), n);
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
    juce::ColourGradient light (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
    light.addColour (0.5, findColour (StyleSheet::highlightColourId));
    light.addColour (0.501, juce::Colours::black.withAlpha (0.75f));
    g.setGradientFill (light);
    g.strokePath (curve, juce::PathStrokeType (1.75f));
}
