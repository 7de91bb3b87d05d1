#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A host's play head that reports whatever position a test gives it (or none). */
struct HostPlayHeadStub : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    static PositionInfo at (double ppq, juce::Optional<double> bpm = 120.0, int numerator = 4)
    {
        PositionInfo info;
        info.setPpqPosition (ppq);
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature{numerator, 4});
        info.setIsPlaying (true);
        return info;
    }
};
