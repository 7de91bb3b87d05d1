/*
 * Draws two meters by polling: hasFrameToShow compares current levels with what is still visible,
 * and paint reads the levels again and draws them. The audio meter's peak markers move only inside
 * paint, so isMoving has to keep asking for frames until they have sunk out of sight, even after
 * the node has gone silent. Its fader and its scale are set together by addSliderParam, and
 * resized decides whether the fader has room to show. The MIDI meter keeps no falling state and
 * needs a frame only for a changed level.
 */
#include "ui/LevelIndicators.h"
#include "ui/RefreshClock.h"

#include "host/AudioNode.h"
#include "host/InternalPlugin.h"
#include "ui/VM_Slider.h"

namespace
{
/** Below this many pixels a falling marker is at rest. */
constexpr float restingMarkerPixels = 0.5f;
} // namespace

AudioLevelIndicator::AudioLevelIndicator (AudioNode* nodeToShow, juce::String name)
    : node (nodeToShow)
{
    reader.reset (node);
    // The name must be set before the fader is made, since addSliderParam copies it and falls back
    // to the parameter's name when it is empty.
    setName (name);
    setWantsKeyboardFocus (false);
    if (node != nullptr)
        addSliderParam (&node->volume, true);
}

AudioLevelIndicator::~AudioLevelIndicator()
{
    // Defined here because the header only declares VM_Slider, and deleting one needs its full
    // type.
    slider.reset();
}

float AudioLevelIndicator::levelToDb (float level)
{
    // A level of 0.5 gives about -6 dB. Zero and negative levels skip the logarithm and get the
    // floor directly.
    return level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
}

void AudioLevelIndicator::setAudioNode (AudioNode* nodeToShow)
{
    node = nodeToShow;
    reader.reset (node);
    if (node != nullptr)
        addSliderParam (&node->volume, true);
}

void AudioLevelIndicator::addSliderParam (MidiParam* param, bool takeScale)
{
    // The old fader goes first, so a null parameter leaves the meter without one.
    slider.reset();
    if (param == nullptr)
        return;

    slider = std::make_unique<VM_Slider> (param);
    addAndMakeVisible (*slider);

    if (getName().isEmpty())
        setName (param->getName (100));
    if (slider->getName() != getName())
    {
        slider->setName (getName());
        slider->refreshLabel();
    }
    slider->style = juce::Slider::LinearVertical;

    // The fader's reset goes to unity gain: plain 0 as the default, where the range holds it.
    const auto range = param->getMaxRange();
    // The default is stored as a proportion of the range: for -80..20 the value 0 becomes 80 / 100
    // = 0.8. This changes the parameter itself, not just this fader.
    if (range.start <= 0.0f && 0.0f <= range.end && range.end > range.start)
        param->setDefaultValue ((float) ((0.0 - (double) range.start) / ((double) range.end - (double) range.start)), true);

    if (takeScale)
    {
        minDb = range.start;
        maxDb = juce::jmax (maxDb, minDb);
        maxDb = range.end;
        minDb = juce::jmin (minDb, maxDb);
    }

    sliderVisible = true;
    // The new fader has no bounds yet; resized places it and decides whether it shows.
    resized();
}

void AudioLevelIndicator::setSliderVisible (bool shouldBeVisible)
{
    sliderVisible = shouldBeVisible;
    resized();
}

void AudioLevelIndicator::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    if (slider != nullptr)
    {
        slider->setBounds (0, 0, w, h);
        // A wish to see the fader is not enough: in a meter narrower than 11 pixels or no taller
        // than 30 it stays hidden.
        slider->setVisible (w >= 11 && h > 30 && sliderVisible);
    }

    auto middle = [] (juce::Colour c) { return c.withBrightness (0.9f).withSaturation (0.9f); };
    // Runs from the bottom up in pixels, so it is rebuilt for each height. Its stops share the
    // meter's 0..1 scale, which lets paint look up a marker's colour by position.
    gradient = juce::ColourGradient (juce::Colours::darkgreen.withAlpha (0.0f).withSaturation (0.9f), 0.0f, (float) h,
                                     juce::Colours::red, 0.0f, 0.0f, false);
    gradient.addColour (0.45, middle (juce::Colours::green));
    gradient.addColour (0.6, middle (juce::Colours::yellow));
    gradient.addColour (0.8, middle (juce::Colours::orange));
}

bool AudioLevelIndicator::isMoving() const
{
    if (node == nullptr)
        return false;
    const auto h = (float) getHeight();
    // Silence reads as -100 dB, which on a scale starting at -80 is position -0.25 and so counts
    // as still.
    for (int ch = 0; ch < 2; ++ch)
        if (positionOf (levelToDb (node->getOutputLevel (ch))) > 0.0f || positionOf (levelToDb (node->getPeakLevel (ch))) > 0.0f
            || peakHold[ch] * h >= restingMarkerPixels)
            return true;
    return false;
}

void AudioLevelIndicator::paint (juce::Graphics& g)
{
    if (!RefreshClock::isOnDisplay (*this) || node == nullptr)
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto range = maxDb - minDb;
    if (range <= 0.0f)
        return;

    for (int ch = 0; ch < 2; ++ch)
    {
        // The line is centred on x: at width 20 the bars are 9 wide around 5 and 15, which leaves
        // a gap of one pixel between them.
        const auto x = ch == 0 ? 0.25f * w : 0.75f * w;
        g.setGradientFill (gradient);

        const auto rmsDb = levelToDb (node->getOutputLevel (ch));
        const auto peakDb = levelToDb (node->getPeakLevel (ch));

        const auto r = (rmsDb - minDb) / range;
        // On a scale of -80..0 a level of -20 dB gives r = 0.75, so the bar's top is a quarter of
        // the height down. Levels off the scale end at its edges.
        const auto top = r < 0.0f ? h : (1.0f - juce::jmin (r, 1.0f)) * h;
        const juce::Line<float> bar (x, h, x, top);
        g.drawLine (bar, 0.5f * w - 1.0f);

        const auto p = juce::jlimit (0.0f, 1.0f, (peakDb - minDb) / range);
        g.setColour (gradient.getColourAtPosition (p).withMultipliedBrightness (1.25f));

        auto& hold = peakHold[ch];
        // Rises at once and falls by a twentieth of the remaining distance per paint, so its speed
        // depends on how often the meter is painted. From full scale to silence at height 200 it
        // takes about 117 paints to drop below half a pixel.
        hold = hold < p ? p : (float) (0.05 * (double) p + 0.95 * (double) hold);
        const auto markerY = (1.0f - hold) * h;
        g.drawLine (x, markerY, x, markerY + 2.0f, 0.5f * w);

        if (p > 0.85f)
        {
            // The glow is laid over the bar, from nothing at 0.85 to an alpha of 0.33 at full
            // scale; p = 0.925 gives 0.165.
            g.setColour (juce::Colours::red.withAlpha (juce::jlimit (0.0f, 1.0f, (p - 0.85f) * 0.33f / 0.15f)));
            g.drawLine (bar, 0.5f * w - 1.0f);
        }
    }
}

//==================================================================================================
MidiLevelIndicator::MidiLevelIndicator (InternalPlugin* processorToShow, bool output)
    : processor (processorToShow)
    , showOutput (output)
{
}

MidiLevelIndicator::~MidiLevelIndicator() = default;

float MidiLevelIndicator::level() const
{
    if (processor == nullptr)
        return 0.0f;
    return showOutput ? processor->midiOutLevel.load() : processor->midiInLevel.load();
}

bool MidiLevelIndicator::hasFrameToShow() const
{
    return drawn.changed ({level()});
}

void MidiLevelIndicator::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    if (processor == nullptr || w <= 0 || h <= 0)
        return;

    // Aims at dots about as tall as the meter is wide: 80 by 10 pixels gives 8. The check above
    // keeps the width from being 0 in this division.
    const auto n = juce::jlimit (4, 12, h / w);
    frameDue = false;
    const auto level = (double) this->level();
    const auto s = (float) h / (float) n;
    const auto left = (float) (w / 2) - 0.5f * s + 0.5f;

    for (int k = 1; k <= n; ++k)
    {
        // Each dot stands for one nth of the level and the topmost lit one may be partly bright.
        // With n = 4 and level 0.6, dots 1 and 2 are full, dot 3 gets (0.6 - 0.5) * 4 = 0.4 and
        // dot 4 is drawn black.
        const auto lit = juce::jlimit (0.0, 1.0, (level - (double) (k - 1) / n) * n);
        g.setColour (juce::Colours::yellow.withMultipliedBrightness ((float) lit));
        g.fillEllipse (left, (float) h - (float) k * s + 0.5f, s - 1.0f, s - 1.0f);
    }
}
