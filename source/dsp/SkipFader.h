#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

/**
    Hides the click of a jump in a playback or read position.

    When the owner's read position jumps, `addFade` captures what would have followed the old position into a ring,
    already shaped by a fade-out, and restarts a fade-in of the live signal; `processFades` then applies the fade-in
    to the live block and adds the captured tail. Used by one thread at a time; only `setFadeLength` allocates.
*/
class SkipFader
{
public:
    SkipFader();
    ~SkipFader();

    /** Sets the fade length in samples and resizes the ring to ten fades; the fader becomes idle. */
    void setFadeLength (int samples);

    /** Starts a crossfade: captures `source` from `startPosition` on (advancing `speed` source samples per output
        sample) with a fade-out from `level`, to be mixed in from index `writeOffset` of the next block. */
    void addFade (double startPosition, const juce::AudioBuffer<float>& source, float level, float speed,
                  int writeOffset);

    /** Applies the running fade-in to the block and adds the captured fade-outs, in place. */
    void processFades (juce::dsp::AudioBlock<float> block);
    void processFades (juce::AudioBuffer<float>& buffer);

    juce::AudioBuffer<float> fadeBuffer;
    int writePosition = 0;
    int fadeLength = 2000;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> fadeGainDb;
    bool skipSecondChannel = false;
    /** Samples the fader must still process before every sample of the ring is zero again (a fade may have
        written anywhere in it): until then the ring is mixed in; after, a block at rest is left as it is. */
    int ringToClear = 0;

    static constexpr int ringFades = 10;
    static constexpr float fadeInStartDb = -80.0f;
    static constexpr float silenceDb = -100.0f;
};
