/*
 * Keeps a fading picture of input against output levels and two edge meters beside it. Linear
 * levels pass from the queues into the rings, are turned into dB, handed to the caller's dot
 * callback and marked as full cells in the meter arrays. Those cells later become the alpha of the
 * gradient stops when the meters are painted. The picture, the rings and the cells persist between
 * calls, so older points fade step by step, and the meters stay unpainted until a resize has laid
 * out the gradients.
 */
#include "effects/dynamics_eq/PointTrail.h"

#include <cmath>

PointTrail::PointTrail (float decay, float hue)
    : cellDecay (decay),
      cellHue (hue)
{
    inputRing.insertMultiple (0, 0.0f, ringSize);
    outputRing.insertMultiple (0, 0.0f, ringSize);
    inputCells.insertMultiple (0, 0.0f, numCells);
    outputCells.insertMultiple (0, 0.0f, numCells);
}

float PointTrail::proportionOf (float dB, float minDb, float power)
{
    // Dividing by the negative minDb turns the scale over: -60 dB gives 1 and 0 dB gives 0. With
    // the default power, -15 dB gives 0.25, then 0.25^(2/3), about 0.4.
    const auto p = juce::jlimit (minDb, 0.0f, dB) / minDb;
    return power == 1.0f ? p : std::pow (p, 1.0f / power);
}

float PointTrail::toDb (float linear)
{
    return linear > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (linear)) : -100.0f;
}

void PointTrail::resize (int w, int h)
{
    if (w < 30 || h < 30)
        return;
    image = image.rescaled (w, h, juce::Graphics::mediumResamplingQuality);
    inputGradient = juce::ColourGradient (juce::Colours::grey, 0.0f, (float) h, juce::Colours::grey, 0.0f, 0.0f, false);
    // These stops sit between the two end colours, so stop k lies k/60 of the way up from the
    // bottom, matching cell k.
    for (int k = 1; k < numCells; ++k)
        inputGradient.addColour ((double) k / numCells, juce::Colours::green);
    outputGradient = inputGradient;
}

void PointTrail::fadeAndDrift()
{
    image.multiplyAllAlphas (0.9f);
    // The image is both source and target of the redraw, so the faded pixels must be copied before
    // it is cleared.
    const auto copy = image.createCopy();
    image.clear (image.getBounds());
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (copy, juce::AffineTransform::scale (0.995f, 0.995f, (float) image.getWidth() / 2.0f,
                                                                0.9f * (float) image.getHeight()));
}

int PointTrail::readPoints (LockFreeQueue& inputs, LockFreeQueue& outputs,
                            const std::function<void (int, int, float, float, juce::Graphics&)>& dot)
{
    const int ready = juce::jmin (inputs.getNumReady(), outputs.getNumReady());
    inputs.readToArray (&inputRing, writeIndex);
    outputs.readToArray (&outputRing, writeIndex);
    const int n = juce::jmin (ready, ringSize);

    juce::Graphics g (image);
    for (int i = 0; i < n; ++i)
    {
        const int j = (writeIndex + i) % ringSize;
        for (int k = 0; k < numCells; ++k)
        {
            inputCells.getReference (k) *= cellDecay;
            outputCells.getReference (k) *= cellDecay;
        }
        const auto in = toDb (inputRing[j]), out = toDb (outputRing[j]);
        // Louder levels land in higher cells: -60 dB marks cell 0, -15 dB cell 35 and 0 dB cell
        // 59.
        inputCells.set (juce::jlimit (0, numCells - 1, (int) ((1.0f - proportionOf (in)) * 59.0f)), 1.0f);
        outputCells.set (juce::jlimit (0, numCells - 1, (int) ((1.0f - proportionOf (out)) * 59.0f)), 1.0f);
        dot (i, n, in, out, g);
    }
    writeIndex = (writeIndex + n) % ringSize;
    return n;
}

void PointTrail::paintMeters (juce::Colour accent)
{
    if (inputGradient.getNumColours() < 2)
        return;
    for (auto [gradient, cells] : {std::pair<juce::ColourGradient*, juce::Array<float>*> {&inputGradient, &inputCells},
                                   {&outputGradient, &outputCells}})
        for (int k = 0; k < gradient->getNumColours(); ++k)
        {
            // The topmost stop has no cell of its own and stays transparent.
            const auto a = k < numCells ? (*cells)[k] : 0.0f;
            gradient->setColour (k, accent.withAlpha (a).withRotatedHue (cellHue * a));
        }
    const auto w = (float) image.getWidth(), h = (float) image.getHeight();
    juce::Graphics g (image);
    g.setGradientFill (inputGradient);
    g.fillRect (0.0f, 0.0f, 4.0f, h);
    g.setGradientFill (outputGradient);
    g.fillRect (w - 4.0f, 0.0f, 4.0f, h);
}
