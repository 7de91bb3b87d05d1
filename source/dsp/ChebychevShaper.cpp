/*
 * Shapes audio in place with a polynomial evaluated at four times the block's rate. processBlock
 * reads the order once, takes up a pending clear request and cuts the block into chunks, and
 * shapeChunk carries each through the whole chain. Filter histories live in members and carry over
 * from chunk to chunk and block to block, so chunks must run in time order. setOrder and
 * setSampleRate write only atomics, which the processing side picks up later.
 */
#include "dsp/ChebychevShaper.h"

namespace
{
bool isShapingOrder (int order)
{
    return order >= 2 && order <= 5;
}

// The even orders leave out the polynomial's constant term (-1 for order 2, +1 for order 4), so
// silence stays silent. At x = 0.5, order 3 gives 0.5 * (1 - 3) = -1.
float chebyshev (int order, float x)
{
    const float x2 = x * x;
    switch (order)
    {
        case 2:
            return 2.0f * x2;
        case 3:
            return x * (4.0f * x2 - 3.0f);
        case 4:
            return 8.0f * x2 * x2 - 8.0f * x2;
        case 5:
            return x * (16.0f * x2 * x2 - 20.0f * x2 + 5.0f);
        default:
            return x;
    }
}
} // namespace

ChebyshevWaveShaper::ChebyshevWaveShaper()
{
    // Second-order Butterworth by the bilinear transform at fs / 8: the Nyquist frequency of the block's own rate.
    const double c = 1.0 / std::tan (juce::MathConstants<double>::pi / 8.0);
    const double root2 = juce::MathConstants<double>::sqrt2;
    const double b0 = 1.0 / (1.0 + root2 * c + c * c);
    // With c about 2.414, b0 is about 0.0976, a1 about -0.943 and a2 about 0.333; the gain at DC
    // is 4 b0 / (1 + a1 + a2) = 1.
    lowPassCoefficients = {b0, 2.0 * b0, b0, 1.0, 2.0 * b0 * (1.0 - c * c), b0 * (1.0 - root2 * c + c * c)};

    // Room for one full chunk, 4096 samples per channel; shapeChunk must not be given more than
    // chunkLength samples.
    oversampled.setSize (numChannels, oversamplingFactor * chunkLength);
    setSampleRate (44100);
}

ChebyshevWaveShaper::~ChebyshevWaveShaper() = default;

void ChebyshevWaveShaper::setSampleRate (int rate)
{
    // A zero or negative rate keeps the previous pole. At 44100 the pole is about 0.99929.
    if (rate > 0)
        dcBlockerPole = std::exp (-juce::MathConstants<double>::twoPi * dcBlockerFrequency / rate);
}

void ChebyshevWaveShaper::setOrder (int newOrder)
{
    order = newOrder;
    clearRequested = true;
}

void ChebyshevWaveShaper::clearFilterStates()
{
    lowPassStates = {};
    antiAliasStates = {};
    dcBlockerStates = {};
}

void ChebyshevWaveShaper::runLowPass (juce::AudioBuffer<float>& buffer, int channels, int numSamples,
                                      std::array<BiquadState, numChannels>& states) const
{
    const auto [b0, b1, b2, a0, a1, a2] = lowPassCoefficients;
    juce::ignoreUnused (a0);

    for (int c = channels; --c >= 0;)
    {
        auto s = states[(size_t) c];
        float* data = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = data[i];
            const double y = b0 * x + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
            s.x2 = s.x1;
            s.x1 = x;
            s.y2 = s.y1;
            // The feedback keeps the unrounded double, not the float written to the buffer.
            s.y1 = y;
            data[i] = (float) y;
        }
        states[(size_t) c] = s;
    }
}

void ChebyshevWaveShaper::postFilter (juce::AudioBuffer<float>& buffer)
{
    // The state array holds two channels, so further channels stay untouched.
    runLowPass (buffer, juce::jmin (buffer.getNumChannels(), numChannels), buffer.getNumSamples(), lowPassStates);
}

void ChebyshevWaveShaper::shapeChunk (float* const* channels, int channelCount, int numSamples, int chunkOrder)
{
    const int oversampledLength = numSamples * oversamplingFactor;

    // The ratio counts input samples per output sample: 0.25 here, 4 on the way down.
    for (int c = 0; c < channelCount; ++c)
        upsamplers[(size_t) c].process (1.0 / oversamplingFactor, channels[c], oversampled.getWritePointer (c),
                                        oversampledLength);

    runLowPass (oversampled, channelCount, oversampledLength, lowPassStates);

    for (int c = 0; c < channelCount; ++c)
    {
        float* data = oversampled.getWritePointer (c);
        for (int i = 0; i < oversampledLength; ++i)
            data[i] = chebyshev (chunkOrder, data[i]);
    }

    // The polynomial creates harmonics up to five times the input's highest frequency: limit them before the
    // rate is lowered, or they fold back as inharmonic aliases.
    for (auto& states : antiAliasStates)
        runLowPass (oversampled, channelCount, oversampledLength, states);

    for (int c = 0; c < channelCount; ++c)
        downsamplers[(size_t) c].process ((double) oversamplingFactor, oversampled.getReadPointer (c), channels[c],
                                          numSamples);

    // Over a full-scale sine, order 2 averages 1 and order 4 averages -1, while odd orders average
    // zero.
    if (chunkOrder % 2 == 0)
    {
        const double pole = dcBlockerPole.load();
        for (int c = 0; c < channelCount; ++c)
        {
            auto s = dcBlockerStates[(size_t) c];
            float* data = channels[c];
            for (int i = 0; i < numSamples; ++i)
            {
                const double x = data[i];
                // A constant input cancels in x - s.x1, and what remains in y shrinks by the pole
                // each sample.
                const double y = x - s.x1 + pole * s.y1;
                s.x1 = x;
                s.y1 = y;
                data[i] = (float) y;
            }
            dcBlockerStates[(size_t) c] = s;
        }
    }
}

void ChebyshevWaveShaper::processBlock (juce::AudioBuffer<float>& buffer)
{
    const int chunkOrder = order.load();
    if (!isShapingOrder (chunkOrder))
        return;

    juce::ScopedNoDenormals noDenormals;
    // Pass-through blocks return before this, so a request stays pending until a block is shaped.
    if (clearRequested.exchange (false))
        clearFilterStates();

    const int channelCount = juce::jmin (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    if (channelCount == 0)
        return;

    // A block of 2500 samples runs as 1024, 1024 and 452.
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        float* channels[numChannels] = {};
        for (int c = 0; c < channelCount; ++c)
            channels[c] = buffer.getWritePointer (c, start);
        shapeChunk (channels, channelCount, juce::jmin (chunkLength, numSamples - start), chunkOrder);
    }
}
