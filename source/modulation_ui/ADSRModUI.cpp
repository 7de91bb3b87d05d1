/*
 * Shows the envelope and input level, and turns slider moves into the stored trigger threshold.
 * The threshold goes from the slider through valueChanged into the modulator as a linear gain, and
 * paint reads it back from there, not from the slider. The input level only flows the other way,
 * through barTop, which both the painting and the periodic watch use, so a repaint follows what
 * would look different.
 */
#include "modulation_ui/ADSRModUI.h"

#include "ui/Style.h"

float levelToProportion (float linearLevel)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up at 0.
    if (! (linearLevel > 0.0f))
        return 0.0f;
    const float db = juce::jmax (20.0f * std::log10 (linearLevel), -100.0f);
    // For example, a level of 0.1 is -20 dB and gives 40 / 60 = 0.667; 0.001 and below give 0, 1
    // and above give 1.
    return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
}

ADSRModUI::TriggerLevel::TriggerLevel (ADSRMod* m)
    : mod (m)
    , watch (*this, RefreshClock::ticksPerSecond / 20, [this] (std::vector<float>& v)
             { v.insert (v.end(), {barTop(), mod->triggerLevel.load (std::memory_order_relaxed)}); })
{
    // Filled all over in the theme's dark background (opaque in every theme; paint checks it).
    setOpaque (true);
    setSliderStyle (juce::Slider::LinearVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // A plain click passes too: the slider announces the drag's start before it changes its value.
    onDragStart = [this] { userDragging = true; };
    onDragEnd = [this] { userDragging = false; };
    setTooltip ("Input Trigger Threshold: Adjust the level required to trigger the envelope.");
}

void ADSRModUI::TriggerLevel::valueChanged()
{
    // Only the user's own clicks and drags move the threshold; handled at once for every step.
    if (! userDragging)
        return;
    const double p = valueToProportionOfLength (getValue());
    // Halfway up, p = 0.5 gives -30 dB, stored as about 0.032. The bottom stores 0.001, not zero.
    mod->triggerLevel = std::pow (10.0f, (float) (60.0 * p - 60.0) / 20.0f);
    repaint();
}

ADSRModUI::TriggerLevel::~TriggerLevel() = default;

float ADSRModUI::TriggerLevel::barTop() const
{
    // On whole pixels: the level of a sounding chord moves a little at every look, which would
    // repaint the meter without a visible change.
    const float q = levelToProportion (mod->lastInputLevel.load (std::memory_order_relaxed));
    return std::round ((1.0f - q) * (float) getHeight());
}

void ADSRModUI::TriggerLevel::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto background = findColour (StyleSheet::darkBackgroundColourId);
    // Filled all over in an opaque colour: a repaint of the meter need not paint what lies behind.
    if (isOpaque() != background.isOpaque())
        setOpaque (background.isOpaque());
    g.fillAll (background);

    const float top = barTop();
    g.setColour (findColour (StyleSheet::controlColourId).withAlpha (0.66f));
    g.fillRect (juce::Rectangle<float> (0.0f, top, w, h - top));

    const float trigger = mod->triggerLevel.load (std::memory_order_relaxed);
    // A threshold of zero has no logarithm, so its line stays at the bottom edge.
    float y = h;
    if (trigger > 0.0f)
    {
        const float t = (juce::jmax (20.0f * std::log10 (trigger), -100.0f) + 60.0f) / 60.0f;
        y = t < 0.0f ? h : (1.0f - juce::jmin (t, 1.0f)) * h;
    }
    g.setColour (findColour (StyleSheet::textColourId));
    g.drawLine (2.0f, y, w - 2.0f, y, 4.5f);
    paintShine (g, this);
}

//==================================================================================================
ADSRModUI::ADSRModUI (ADSRMod* m)
    : AutoModUI (m)
    , adsr (m)
    , graph (m)
    , attackSlider (&m->attackParam)
    , decaySlider (&m->decayParam)
    , sustainSlider (&m->sustainParam)
    , releaseSlider (&m->releaseParam)
    , level (m)
{
    addAndMakeVisible (graph);
    const std::pair<VM_Slider*, const char*> knobs[] = {{&attackSlider, "Attack Time"},
                                                       {&decaySlider, "Decay Time"},
                                                       {&sustainSlider, "Sustain Level"},
                                                       {&releaseSlider, "Release Time"}};
    for (const auto& [knob, tip] : knobs)
    {
        addAndMakeVisible (knob);
        knob->setTooltip (tip);
    }
    addAndMakeVisible (level);
}

ADSRModUI::~ADSRModUI() = default;

void ADSRModUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The meter looks up its colours on itself, not on its parent, so it needs copies. A parent
    // paints before its children, so they arrive in time.
    copyAllExplicitColoursTo (level);
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.drawText ("Hit", juce::Rectangle<int> (0, 0, level.getWidth(), 20), juce::Justification::centred, true);
}

void ADSRModUI::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // The 22 pixels on top leave room for the caption that paint draws.
    level.setBounds (0, 22, (int) juce::jmin (0.1f * W, 20.0f), (int) (H - 22.0f));
    const float c = (float) level.getRight() + 4.0f;
    graph.setBounds ((int) c, 0, (int) (W - c), (int) (0.6f * H));
    const float d = (float) graph.getBottom() + 4.0f;
    // Square knobs, limited by the height left or by a quarter of the width less three gaps of 4.
    // At 300 x 150, c = 24 and d = 94, so s = min (56, 66) = 56 and the centred row starts at x0 =
    // 44.
    const float s = juce::jmin (H - d, (W - c - 12.0f) * 0.25f);
    const float x0 = c + ((W - c) - (4.0f * s + 12.0f)) * 0.5f;
    VM_Slider* knobs[] = {&attackSlider, &decaySlider, &sustainSlider, &releaseSlider};
    for (int i = 0; i < 4; ++i)
        knobs[i]->setBounds (knobWithCaptionIn ({(int) (x0 + (float) i * (s + 4.0f)), (int) d, (int) s, (int) s}));
}
