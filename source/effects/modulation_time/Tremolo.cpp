/*
 * Scales stereo audio by a gain that follows an LFO. The constructor fills params with handles on
 * the LFO's own amplitude, rate and warp, so those controls and the oscillator share their values.
 * Blocks are processed in pieces: the LFO renders its wave, the wave is turned into gains in
 * place, and the audio is multiplied by them. lastGain carries the ramp from one piece or block to
 * the next. prepareToPlay_internal has to come first, as it sets the piece length and the LFO's
 * buffer.
 */
#include "effects/modulation_time/Tremolo.h"
#include "effects/modulation_time/TremoloUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"

TremoloProcessor::TremoloProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    enabledParam.setParamValue (1.0f);

    auto& gen = *lfo.waveGenerator;
    gen.waveType = waveSine;
    gen.triggerRefresh();
    gen.bandLimited = true;
    gen.triggerRefresh();

    params.add (new MidiParam ("Mix", mixParam));

    // 8 % becomes 0.08 in getAmplitudeTarget, so the gain starts out moving between 0.92 and 1.
    auto* depth = params.add (shareParam (lfo.parameter (WaveGenProcessor::ampIndex), "Depth"));
    depth->setParamValue (8.0f);

    // Half way along the control is a quarter of a measure.
    auto* freq = params.add (shareTempoSyncedRate (lfo, juce::NormalisableRange<float> (0.00390625f, 0.5f, 0.0f, 0.98872381f)));

    params.add (shareParam (lfo.parameter (WaveGenProcessor::warpIndex), "Skew"));
    // Taken as measures per cycle, since getRateHz puts beat quantisation before the unit: at 120
    // BPM in 4/4, 120 / 240 / 0.1 = 5 Hz.
    freq->setParamValue (0.1f);

    gen.stereo = false;
    lfo.refreshUnits();
    initParams();
}

TremoloProcessor::~TremoloProcessor() = default;

void TremoloProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    lfo.setPlayHead (newPlayHead);
}

void TremoloProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    setPlayConfigDetails (2, 2, rate, maxBlock);
    lfo.prepareToPlay (rate, maxBlock);
    blockCapacity = juce::jmax (1, maxBlock);
    // At 48 kHz an edge lasts 96 samples, a step of about 0.0104; without a valid rate the step is
    // 1, which leaves no ramp.
    maxGainStep = rate > 0.0 ? (float) (1.0 / (edgeSeconds * rate)) : 1.0f;
    lastGain = {-1.0f, -1.0f};
}

void TremoloProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (lfo.getPlayHead() == nullptr)
        lfo.setPlayHead (getPlayHead());

    forEachPiece (buffer, blockCapacity,
                  [&] (juce::AudioBuffer<float>& block)
                  {
                      const int n = block.getNumSamples();
                      // A reference to the LFO's own buffer, which the next runBlock overwrites:
                      // the gains must be used up within this piece.
                      auto& gains = lfo.runBlock (n, midi);
                      const float depth = lfo.getAmplitudeTarget();

                      // The LFO swings between -depth and depth: the gain between 1 - depth and 1. A
                      // band-limited edge rings past the swing; it is held inside, and a step of the gain
                      // becomes a ramp of at most maxGainStep per sample.
                      for (int c = 0; c < juce::jmin (2, block.getNumChannels(), gains.getNumChannels()); ++c)
                      {
                          float* m = gains.getWritePointer (c);
                          float previous = lastGain[(size_t) c];
                          for (int i = 0; i < n; ++i)
                          {
                              // With depth 0.08, wave values of 0.08, 0 and -0.08 give gains of 1,
                              // 0.96 and 0.92.
                              const float gain = 1.0f - 0.5f * (depth - juce::jlimit (-depth, depth, m[i]));
                              previous = previous < 0.0f ? gain
                                                         : juce::jlimit (previous - maxGainStep, previous + maxGainStep, gain);
                              m[i] = previous;
                          }
                          lastGain[(size_t) c] = previous;
                          // A cleared block needs no multiplying, but lastGain has still advanced,
                          // so the ramp continues unbroken when sound returns.
                          if (! block.hasBeenCleared())
                              juce::FloatVectorOperations::multiply (block.getWritePointer (c), m, n);
                      }
                  });
}

juce::Component* TremoloProcessor::createNativeUI()
{
    return new TremoloUI (this);
}

void TremoloProcessor::loadScene (juce::ValueTree tree)
{
    lfo.loadScene (tree);
}

void TremoloProcessor::saveScene (juce::ValueTree tree)
{
    lfo.saveScene (tree);
}
