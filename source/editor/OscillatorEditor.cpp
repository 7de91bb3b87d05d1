/*
 * Passes one oscillator's state both ways between the widgets and the synth. Edits of the wave,
 * the stereo switch or a pitch dial are written to the synth in buttonClicked and
 * changeListenerCallback, and both end in refreshUI, which reads the state back. refreshUI also
 * stores the followed values, against which refreshTick later detects a host's edits. One pitch
 * number feeds three dials, so splitPitch takes it apart and changeListenerCallback puts it
 * together. The six knobs are bound straight to the synth's parameters.
 */
#include "editor/OscillatorEditor.h"

#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"
#include "synth/Quintara_MPE.h"
#include "ui/DirectDraw.h"

#include <cmath>

namespace
{
void setCaption (VM_Slider& s, const juce::String& caption)
{
    if (s.getName() != caption)
    {
        s.setName (caption);
        s.refreshLabel();
    }
}

void makeWholeNumbers (MidiParam& p, float start, float end, bool setMaxRange)
{
    if (setMaxRange)
        p.setMaxRange (start, end);
    p.setRange (start, end);
    p.getParam()->integerSteps = true;
    p.setDefaultValue (0.0f, false);
    p.setParamValue (0.0f);
}
} // namespace

OscillatorEditor::OscillatorEditor (QuintaraSynthAP* s, int oscillator)
    : toneKnob (nullptr)
    , volumeFader (nullptr)
    , panSlider (nullptr)
    , warpKnob (nullptr)
    , phaseKnob (nullptr)
    , depthKnob (nullptr)
    , selectedOsc (juce::jlimit (0, 2, oscillator))
    , synth (s)
{
    setName ("Oscillator " + juce::String (selectedOsc + 1));
    bindKnobs();

    addAndMakeVisible (waveSelector);
    waveSelector.addChangeListener (this);
    addAndMakeVisible (stereoButton);
    stereoButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    stereoButton.addListener (this);
    stereoButton.setClickingTogglesState (true);

    makeWholeNumbers (octaveParam, -2.0f, 2.0f, true);
    addAndMakeVisible (octaveDial);
    makeWholeNumbers (semisParam, -11.0f, 11.0f, true);
    addAndMakeVisible (semisDial);
    makeWholeNumbers (centsParam, -99.0f, 99.0f, true);
    addAndMakeVisible (centsDial);
    for (auto* dial : {&octaveDial, &semisDial, &centsDial})
        dial->refreshUI();

    struct Knob
    {
        VM_Slider& slider;
        const char* caption;
        const char* tooltip;
        bool rotary;
    };
    const Knob knobs[] = {{toneKnob, "Tone", "Tone\nHard sync tone offset", true},
                          {volumeFader, "Volume", nullptr, false},
                          {panSlider, "Pan", nullptr, false},
                          {warpKnob, "Warp", "Warp\nDuty cycle style skew", true},
                          {phaseKnob, "Phase", "Phase\nRelative phase offset", true},
                          {depthKnob, "Depth", "Depth\nMax depth of overtones", true}};
    for (const auto& k : knobs)
    {
        setCaption (k.slider, k.caption);
        if (k.tooltip != nullptr)
            k.slider.setTooltip (k.tooltip);
        k.slider.forceRotary = k.rotary;
        addAndMakeVisible (k.slider);
    }

    for (auto* local : {&octaveParam, &semisParam, &centsParam})
        local->addChangeListener (this);
    // Runs from 33 to 47: pitch, tone, warp, phase and depth of all three oscillators, so
    // setSelectedOsc need not subscribe again. Volume and pan, at 27 to 32, are not followed.
    if (synth != nullptr)
        for (int i = firstPitchIndex; i <= firstDepthIndex + 2; ++i)
            if (auto* p = synth->getControlParameter (i))
            {
                p->addChangeListener (this);
                followed.add (p);
            }

    // The first paint shows the oscillator's own wave and settings, not the selector's defaults.
    refreshUI();
}

OscillatorEditor::~OscillatorEditor()
{
    for (auto& p : followed)
        if (auto* param = p.get())
            param->removeChangeListener (this);
    for (auto* local : {&octaveParam, &semisParam, &centsParam})
        local->removeChangeListener (this);
    waveSelector.removeChangeListener (this);
    stereoButton.removeListener (this);
}

// Parameters of one kind sit side by side, one per oscillator: the third oscillator's pitch is 33
// + 2 = 35. Null comes back without a synth or past its last parameter.
MidiParam* OscillatorEditor::synthParam (int firstIndex) const
{
    if (synth == nullptr)
        return nullptr;
    const int index = firstIndex + selectedOsc;
    return index < synth->getNumParams() ? synth->getControlParameter (index) : nullptr;
}

void OscillatorEditor::setSelectedOsc (int oscillator)
{
    selectedOsc = juce::jlimit (0, 2, oscillator);
    refreshUI();
}

// One pitch has many splits (10 is 0 octaves and 10 semitones, or 1 octave and -2), so the dials'
// present octave and semitone are kept while they still fit. This stops one dial from jumping
// while another is turned.
OscillatorEditor::PitchSplit OscillatorEditor::splitPitch (float p, float currentOctave, float currentSemis,
                                                           float currentCents)
{
    // NaN or infinity counts as pitch 0, since converting either to int is undefined.
    if (! std::isfinite (p))
        p = 0.0f;
    int o = (int) std::floor (currentOctave);
    // The octave stays while the rest fits in 11 semitones. From octave 0 and semis 0, a pitch of
    // 11.5 does not fit: it rounds to 12, giving octave 1, and r becomes -0.5, which ends as -50
    // cents.
    if (std::abs (12.0f * (float) o - p) > 11.0f)
        o = (int) (std::round (p) / 12.0f);
    const float r = p - 12.0f * (float) o;

    int s = (int) std::floor (currentSemis);
    // Within one semitone the dial stays, so semis 7 with cents -29 (pitch 6.71) reads back the
    // same and not as 6 and 71.
    if (std::abs (r - (float) s) > 1.0f)
        s = (int) r;

    // Rounded, not truncated: 7.29 held in a float is 7.2899..., which must read 29.
    int c = (int) std::lround ((r - (float) s) * 100.0f);
    // A whole semitone left over after rounding is a semitone, not a lost hundred cents.
    if (std::abs (c) >= 100)
    {
        // With semis at 7, a pitch of 7.999 gives 100 cents, which becomes semis 8 and cents 0.
        s += c / 100;
        c -= 100 * (c / 100);
    }
    const int cur = (int) currentCents;
    if (c == cur + 100 || c == cur - 100)
        c = cur;
    if (std::abs (s) > 11)
    {
        o += s > 0 ? 1 : -1;
        s -= s > 0 ? 12 : -12;
    }
    return {o, s, c};
}

void OscillatorEditor::bindKnobs()
{
    const std::pair<VM_Slider*, int> bindings[] = {{&toneKnob, firstToneIndex},   {&volumeFader, firstVolumeIndex},
                                                   {&panSlider, firstPanIndex},   {&warpKnob, firstWarpIndex},
                                                   {&phaseKnob, firstPhaseIndex}, {&depthKnob, firstDepthIndex}};
    for (const auto& [slider, first] : bindings)
        slider->setMidiParam (synthParam (first), false);
}

// The switch and the dials are set silently, so that showing the synth's state is not taken for a
// user's edit. Without a synth, only the knob bindings and the stored values are renewed.
void OscillatorEditor::refreshUI()
{
    bindKnobs();
    // Stored on every refresh, whatever its cause, so that refreshTick does not repeat the work
    // for a change already shown.
    hostEdits.mirrored = readFollowed();

    if (synth == nullptr)
        return;

    stereoButton.setToggleState (synth->isVoiceStereo (selectedOsc), juce::dontSendNotification);

    auto* pitch = synthParam (firstPitchIndex);
    const float p = pitch != nullptr ? pitch->getParamValue() : 0.0f;
    const auto split = splitPitch (p, octaveParam.getParamValue(), semisParam.getParamValue(), centsParam.getParamValue());
    octaveDial.setValue (split.octave, juce::dontSendNotification);
    semisDial.setValue (split.semis, juce::dontSendNotification);
    centsDial.setValue (split.cents, juce::dontSendNotification);
    for (auto* dial : {&octaveDial, &semisDial, &centsDial})
        dial->repaint();

    const int wave = synth->getWaveType (selectedOsc);
    // The selector draws its icons once it has a size: the choice is taken before that too, so
    // that its first paint shows this wave.
    if (wave >= 0 && wave != waveSelector.selectedIndex && wave <= waveNoise)
    {
        waveSelector.selectedIndex = wave;
        if (waveSelector.onChange)
            waveSelector.onChange();
        // Comes back to changeListenerCallback, which finds the selector and the synth already
        // equal and writes nothing. Its refresh then skips this block, so the exchange ends there.
        waveSelector.sendChangeMessage();
        waveSelector.repaint();
    }

    if (auto* voice = synth->getVoice (0))
        if (auto generator = voice->oscillators[selectedOsc])
            waveSelector.matchWaveGen (generator);
}

void OscillatorEditor::buttonClicked (juce::Button* b)
{
    if (b == &stereoButton && synth != nullptr)
    {
        // The click has already flipped the toggle, so this is the new state.
        const bool on = stereoButton.getToggleState();
        synth->setVoiceStereo (selectedOsc, on);
        waveSelector.setStereo (on);
    }
    refreshUI();
}

// A message from a followed synth parameter matches no branch and just refreshes the panel.
void OscillatorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (synth != nullptr)
    {
        if (source == &waveSelector)
        {
            if (waveSelector.selectedIndex >= 0 && waveSelector.selectedIndex != synth->getWaveType (selectedOsc))
                synth->setVoiceWave (selectedOsc, waveSelector.selectedIndex);
        }
        else if (source == &octaveParam || source == &semisParam || source == &centsParam)
        {
            // The inverse of splitPitch: octave 1, semis -3 and cents 29 make 0.29 + 12 - 3 =
            // 9.29.
            if (auto* pitch = synthParam (firstPitchIndex))
                pitch->setParamValue (std::floor (centsParam.getParamValue()) / 100.0f
                                      + 12.0f * std::floor (octaveParam.getParamValue())
                                      + std::floor (semisParam.getParamValue()));
        }
    }
    refreshUI();
}

// A deleted parameter yields 0 and keeps its place, so that two readings have the same order and
// can be compared as a whole.
std::vector<float> OscillatorEditor::readFollowed() const
{
    std::vector<float> values;
    values.reserve ((size_t) followed.size());
    for (auto& p : followed)
        values.push_back (p != nullptr ? p->getParamValue() : 0.0f);
    return values;
}

void OscillatorEditor::HostEdits::refreshTick (double)
{
    // The counter is shared by all parameters, so a quiet tick costs one comparison. An edit to
    // something this panel does not follow stops at the second test.
    const auto now = MidiParam::getHostEditGeneration();
    if (now == seen)
        return;
    seen = now;
    if (owner.readFollowed() != mirrored)
        owner.refreshUI();
}

// The fader and the selector are placed first, as the rest is measured from them. At 400 x 120 the
// selector is 304 wide and 48 high, and a column is 304 / 5 = 60. The knobs start at 68, 128, 188
// and 248; the last column, from 312, holds the stereo switch above and the pan slider below.
void OscillatorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    octaveDial.setBounds (4, 8, 20, h - 16);
    semisDial.setBounds (24, 8, 20, h - 16);
    centsDial.setBounds (44, 8, 20, h - 16);
    volumeFader.setBounds (w - 24, 8, 20, h - 16);
    const int xv = volumeFader.getX();
    waveSelector.setBounds (68, 8, xv - 72, (int) (0.4f * (float) h));
    const int b = waveSelector.getWidth() / 5;
    const int belowSelector = waveSelector.getBottom() + 4;
    stereoButton.setBounds (xv - b - 4, belowSelector, b, 20);
    panSlider.setBounds (xv - b - 4, volumeFader.getBottom() - 15, b, 15);
    const int x = waveSelector.getX();
    const int kh = h - belowSelector - 8;
    phaseKnob.setBounds (x, belowSelector, b, kh);
    toneKnob.setBounds (x + b, belowSelector, b, kh);
    warpKnob.setBounds (x + 2 * b, belowSelector, b, kh);
    depthKnob.setBounds (x + 3 * b, belowSelector, b, kh);
}

void OscillatorEditor::paint (juce::Graphics& g)
{
    refreshColors();
    // See-through, over the synthesizer's scope: each of its frames repaints parts of this panel,
    // which then copies the shape drawn once for its size and colour.
    const auto c = findColour (StyleSheet::surfaceColourId);
    // Size and colour are the whole key: anything else the drawing comes to depend on must be
    // added here, or an outdated image stays on screen.
    auto& inputs = background.inputsFrom ({(float) getWidth(), (float) getHeight()});
    CachedLayer::addColour (inputs, c);
    if (background.needsDrawing (getWidth(), getHeight(), inputs))
    {
        juce::Graphics ig (background.image);
        const auto r = getLocalBounds().toFloat();
        const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
        ig.setColour (c);
        ig.fillRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 4.0f);

        const auto light = c.withMultipliedBrightness (1.35f).withRotatedHue (x / 15000.0f);
        const auto dark = c.withMultipliedBrightness (0.75f).withRotatedHue ((x + w) / 15000.0f);
        // Two strokes 1.5 thick form a bevel: this one covers 0.75 to 2.25 pixels from the edge,
        // and the next, with its colours swapped, covers 0 to 1.5 on top of it.
        ig.setGradientFill (juce::ColourGradient (light, 0.2f * w, 0.2f * h, dark, 0.9f * w, 0.9f * h, true));
        ig.drawRoundedRectangle (x + 1.5f, y + 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 4.0f, 1.5f);
        ig.setGradientFill (juce::ColourGradient (dark, 0.2f * w, 0.2f * h, light, 0.9f * w, 0.9f * h, true));
        ig.drawRoundedRectangle (x + 0.75f, y + 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f), 4.0f, 1.5f);
    }
    DirectDraw::drawImageAt (g, background.image, 0, 0);
}
