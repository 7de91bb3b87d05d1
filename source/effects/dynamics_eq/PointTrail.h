#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "dsp/LockFreeQueue.h"

/**
    The fading trail of a transfer-curve view: the detector's recent operating points (input level against output
    level, read in pairs from two linear-level queues) drawn as dots into an image that fades and drifts toward the
    bottom centre every frame, with two edge meters that mark the levels seen and let them fade.

    Both levels are placed on the views' scale: -60 dB at proportion 1, 0 dB at 0, compressed toward 0 dB by a power.
    Message thread only; the queues are read without locks (single reader).
*/
class PointTrail
{
public:
    static constexpr int ringSize = 512;
    static constexpr int numCells = 60;

    /** cellDecay: the share of a meter mark left after each new point; cellHue: the hue turn of a full mark. */
    PointTrail (float cellDecay, float cellHue);

    /** The proportion of a level on the scale: (clamp (dB, minDb, 0) / minDb)^(1 / power). */
    static float proportionOf (float dB, float minDb = -60.0f, float power = 1.5f);
    /** A linear level in dB, -100 for silence. */
    static float toDb (float linear);

    /** Rescales the image and lays out the meters' gradients for a view of w x h (nothing below 30 x 30). */
    void resize (int w, int h);
    /** Fades every pixel by 0.9 and redraws the image scaled by 0.995 about (w / 2, 0.9 h). */
    void fadeAndDrift();
    /** Reads the pairs both queues hold and plots each through dot (i, n, inputDb, outputDb, graphics on the image);
        the meters mark each pair. Returns the number of pairs read. */
    int readPoints (LockFreeQueue& inputs, LockFreeQueue& outputs,
                    const std::function<void (int, int, float, float, juce::Graphics&)>& dot);
    /** Draws the two edge meters (4 px wide, left input, right output) into the image in the accent colour. */
    void paintMeters (juce::Colour accent);

    juce::Image image{juce::Image::ARGB, 400, 400, true};
    juce::Array<float> inputRing, outputRing;
    int writeIndex = 0;
    juce::Array<float> inputCells, outputCells;
    juce::ColourGradient inputGradient, outputGradient;

private:
    float cellDecay, cellHue;
};
