#include "effects/dynamics_eq/LimiterEffect.h"

#include <cmath>

namespace
{
MidiParam* addSetting (juce::OwnedArray<MidiParam>& params, const char* name, float low, float high, float initial,
                       double midPoint, const char* units)
{
    auto* p = params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
    p->setMaxRange (low, high);
    p->setRange (low, high);
    if (midPoint > 0.0)
        p->setSkewFactorFromMidPoint (midPoint);
    p->setUnits (units);
    p->setParamValue (initial);
    p->setDefaultValue (initial, false);
    return p;
}
} // namespace

LimiterProcessor::LimiterProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    // A limiter has no preset of its own to fetch: it starts from the settings below.
    loadsDefaultPreset = false;

    // The ranges of the limiter's control strip; the start values are the limiter's own (its -6 dB)
    // and a quick attack and a moderate release that keep a peak from pumping.
    addSetting (params, "Threshold", -12.0f, -3.0f, SimpleLimiter::defaultThreshold, 0.0, "dB");
    addSetting (params, "Attack", 0.1f, 20.0f, 5.0f, 3.0, "ms");
    addSetting (params, "Release", 5.0f, 2500.0f, 200.0f, 200.0, "ms");
    jassert (params.size() == numParameters);

    initParams();
    applySettings();
}

LimiterProcessor::~LimiterProcessor() = default;

void LimiterProcessor::applySettings() noexcept
{
    const double msToSamples = rate / 1000.0;
    limiter.useLimiter = enabledParam.getParamValue() != 0.0f;
    limiter.setThreshold (params.getUnchecked (thresholdIndex)->getParamValue());
    const auto attack = (float) (params.getUnchecked (attackIndex)->getParamValue() * msToSamples);
    // setAttack also sets the peak hold: only when the attack moved, so that the hold keeps counting.
    if (attack != limiter.attack.load (std::memory_order_relaxed))
        limiter.setAttack (attack);
    limiter.setRelease ((float) (params.getUnchecked (releaseIndex)->getParamValue() * msToSamples));
}

void LimiterProcessor::prepareToPlay_internal (double newRate, int)
{
    rate = newRate > 0.0 ? newRate : 44100.0;
    applySettings();
}

void LimiterProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    // Modulation and automation reach the parameters' values each block: the limiter follows them here.
    applySettings();
    if (buffer.getNumSamples() > 0 && ! buffer.hasBeenCleared())
        limiter.process (buffer);
}

void LimiterProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    InternalPlugin::parameterValueChanged (parameterIndex, newValue);
    applySettings();
}

juce::Component* LimiterProcessor::createNativeUI()
{
    return new LimiterEffectUI (this);
}

//==================================================================================================
LimiterEffectUI::LimiterEffectUI (LimiterProcessor* p)
    : control (p != nullptr ? &p->limiter : nullptr)
    , processor (p)
{
    addAndMakeVisible (control);
    if (processor != nullptr)
    {
        auto* threshold = processor->params[LimiterProcessor::thresholdIndex];
        auto* attack = processor->params[LimiterProcessor::attackIndex];
        auto* release = processor->params[LimiterProcessor::releaseIndex];
        auto* enabled = &processor->enabledParam;

        // The strip's widgets move the parameters; the parameters move the limiter.
        control.thresholdBar.onValueChange = [this, threshold] { setFromWidget (threshold, control.thresholdBar.getValue()); };
        control.attackKnob.onValueChange = [this, attack] { setFromWidget (attack, control.attackKnob.getValue()); };
        control.releaseKnob.onValueChange = [this, release] { setFromWidget (release, control.releaseKnob.getValue()); };
        control.enableButton.onClick = [this, enabled] { setFromWidget (enabled, control.enableButton.getToggleState() ? 1.0 : 0.0); };

        for (auto* q : {threshold, attack, release, enabled})
            q->addChangeListener (this);
        showParameters();
    }
    setSize (120, 300);
}

LimiterEffectUI::~LimiterEffectUI()
{
    if (processor != nullptr)
        for (auto* q : {processor->params[LimiterProcessor::thresholdIndex], processor->params[LimiterProcessor::attackIndex],
                        processor->params[LimiterProcessor::releaseIndex], &processor->enabledParam})
            q->removeChangeListener (this);
}

void LimiterEffectUI::setFromWidget (MidiParam* p, double plain)
{
    if (p == nullptr || std::abs ((double) p->getParamValue() - plain) < 1.0e-4)
        return;
    p->startGesture();
    p->setParamValue ((float) plain);
    p->endGesture();
}

void LimiterEffectUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (processor == nullptr)
        return;
    processor->applySettings();
    showParameters();
}

void LimiterEffectUI::showParameters()
{
    // Straight from the parameters, without notification: the widgets never write back what they are
    // shown, whatever rate the limiter's own conversions would assume.
    control.enableButton.setToggleState (processor->enabledParam.getParamValue() != 0.0f, juce::dontSendNotification);
    control.thresholdBar.setValue (processor->params[LimiterProcessor::thresholdIndex]->getParamValue(), juce::dontSendNotification);
    control.attackKnob.setValue (processor->params[LimiterProcessor::attackIndex]->getParamValue(), juce::dontSendNotification);
    control.releaseKnob.setValue (processor->params[LimiterProcessor::releaseIndex]->getParamValue(), juce::dontSendNotification);
    control.repaint();
}

void LimiterEffectUI::resized()
{
    control.setBounds (getLocalBounds());

    // The strip's own layout is made for a narrow side panel. Here each knob gets a cell of its own to the
    // right of the threshold bar, large enough for the name and value it draws inside it, as the other
    // dynamics editors show their knobs; the cells never overlap, whatever the size.
    constexpr int barColumn = 28, largestKnob = 64, gap = 8;
    const auto area = getLocalBounds().withTrimmedLeft (barColumn).reduced (4, 4);
    if (area.getWidth() <= 0 || ! control.attackKnob.isVisible())
        return;
    const int cellHeight = area.getHeight() / 2;
    const int knob = juce::jlimit (0, largestKnob, juce::jmin (area.getWidth(), cellHeight - gap));
    for (auto [slider, cell] : {std::pair (&control.attackKnob, 0), std::pair (&control.releaseKnob, 1)})
        slider->setBounds (area.getX() + (area.getWidth() - knob) / 2, area.getY() + cell * cellHeight + (cellHeight - knob) / 2,
                           knob, knob);
}
