#include "dsp/FilterBand.h"

#include "dsp/BiquadPair.h"
#include "shared/ParameterReferencer.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace
{
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<double>;

FilterBand::Coefficients normalised (const std::array<double, 6>& c)
{
    const double a0 = c[3];
    return {c[0] / a0, c[1] / a0, c[2] / a0, c[4] / a0, c[5] / a0};
}

juce::dsp::IIR::Coefficients<double>::Ptr makeZeroBiquad()
{
    // A biquad of zeros: silent until the first design has glided in.
    return new juce::dsp::IIR::Coefficients<double> (0.0, 0.0, 0.0, 1.0, 0.0, 0.0);
}
} // namespace

FilterBand::FilterBand()
{
    for (auto* set : {&filters, &phaseFilters})
        for (auto& stage : *set)
        {
            auto shared = makeZeroBiquad();
            for (auto& filter : stage)
            {
                filter.coefficients = shared;
                filter.reset();
            }
        }

    for (auto* set : {&coefficientRamps, &phaseCoefficientRamps})
        for (auto& stage : *set)
            for (auto& ramp : stage)
                ramp.setCurrentAndTargetValue (0.0);

    reset (44100.0f);
}

FilterBand::~FilterBand() = default;

void FilterBand::reset (float sampleRate)
{
    if (sampleRate > 0.0f)
    {
        // The ramps take the new length with the targets they glide to.
        takeAllTargets();
        const int steps = (int) (sampleRate / 100.0f);
        for (auto* set : {&coefficientRamps, &phaseCoefficientRamps})
            for (auto& stage : *set)
                for (auto& ramp : stage)
                {
                    const double current = ramp.getCurrentValue();
                    const double target = ramp.getTargetValue();
                    ramp.reset (steps);
                    ramp.setCurrentAndTargetValue (current);
                    ramp.setTargetValue (target);
                }
    }

    if (workBuffer.getNumChannels() != numChannels || workBuffer.getNumSamples() != workLength)
        workBuffer.setSize (numChannels, workLength);
}

FilterBand::Coefficients FilterBand::designCoefficients (int type, double sampleRate, double frequency, double q,
                                                         double gain)
{
    switch (type)
    {
        case 1:
            return normalised (ArrayCoefficients::makeLowPass (sampleRate, frequency, q));
        case 2:
            return normalised (ArrayCoefficients::makeHighPass (sampleRate, frequency, q));
        case 3:
            return normalised (ArrayCoefficients::makeBandPass (sampleRate, frequency, q));
        case 4:
            return normalised (ArrayCoefficients::makeNotch (sampleRate, frequency, q));
        case 5:
            return normalised (ArrayCoefficients::makeLowShelf (sampleRate, frequency, q, gain));
        case 6:
            return normalised (ArrayCoefficients::makeHighShelf (sampleRate, frequency, q, gain));
        case 7:
        case 8:
            return normalised (ArrayCoefficients::makePeakFilter (sampleRate, frequency, q, gain));
        default:
            return {};
    }
}

void FilterBand::rebuildFilterCascades (float sampleRate, float frequency, float q, float gain)
{
    if (sampleRate <= 0.0f || !std::isfinite (sampleRate))
        return;

    enabled = true;
    inUse = true;
    frequencyValue.setCurrentAndTargetValue (frequency);
    gainValue.setCurrentAndTargetValue (gain);
    qValue.setCurrentAndTargetValue (q);

    // Zero, negative or undefined values have no stable design: keep gliding to the last good one.
    if (!(frequency > 0.0f) || !(q > 0.0f) || !std::isfinite (frequency) || !std::isfinite (q))
        return;

    const juce::ScopedLock lock (bandLock);

    const int type = filterType.load();
    const int stages = juce::jlimit (1, maxStages, numStages.load());
    const double safeGain = std::isfinite (gain) ? juce::jmax ((double) gain, 1.0e-5) : 1.0;
    const double stageGain = std::pow (safeGain, 1.0 / stages);
    const double nyquistGuard = 0.49 * sampleRate;
    const double f = juce::jmin (juce::jlimit (20.0, 20000.0, (double) frequency), nyquistGuard);

    // A type without a design keeps the band where it was; the twin follows the new frequency and Q regardless.
    const auto allPass = normalised (ArrayCoefficients::makeAllPass (sampleRate, f, (double) q));
    if (type >= 1 && type <= 8)
    {
        const auto main = designCoefficients (type, sampleRate, f, q, stageGain);
        publish (&main, allPass);
    }
    else
    {
        publish (nullptr, allPass);
    }
    responseDirty = true;
}

void FilterBand::setCoefficientTargets (const Coefficients& main, const Coefficients& allPass)
{
    publish (&main, allPass);
}

void FilterBand::publish (const Coefficients* main, const Coefficients& allPass)
{
    // Writers take turns for the few stores below only, so an owner may hand targets over from its audio thread
    // without ever waiting for a design or a display that holds bandLock.
    while (writing.test_and_set (std::memory_order_acquire))
        std::this_thread::yield();

    if (main != nullptr)
        publishedMain = *main;

    // A sequence lock: odd while writing, so the reader can tell a torn design and try again next block.
    const uint32_t sequence = mailbox.sequence.load (std::memory_order_relaxed);
    mailbox.sequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (int k = 0; k < numCoefficients; ++k)
    {
        mailbox.values[(size_t) k].store (publishedMain[(size_t) k], std::memory_order_relaxed);
        mailbox.values[(size_t) (numCoefficients + k)].store (allPass[(size_t) k], std::memory_order_relaxed);
    }
    mailbox.sequence.store (sequence + 2, std::memory_order_release);

    writing.clear (std::memory_order_release);
}

void FilterBand::collectTargets()
{
    const uint32_t before = mailbox.sequence.load (std::memory_order_acquire);
    if (before == collectedSequence || (before & 1u) != 0)
        return;

    std::array<double, 2 * numCoefficients> values;
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = mailbox.values[k].load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (mailbox.sequence.load (std::memory_order_relaxed) != before)
        return;

    collectedSequence = before;
    collectedValues = values;
}

void FilterBand::takeTargets (bool phase, int stage)
{
    auto& taken = takenSequence[phase ? 1 : 0][(size_t) stage];
    if (taken == collectedSequence)
        return;
    taken = collectedSequence;
    auto& ramps = (phase ? phaseCoefficientRamps : coefficientRamps)[(size_t) stage];
    for (int k = 0; k < numCoefficients; ++k)
        ramps[(size_t) k].setTargetValue (collectedValues[(size_t) ((phase ? numCoefficients : 0) + k)]);
}

void FilterBand::takeAllTargets()
{
    for (int s = 0; s < maxStages; ++s)
        for (const bool phase : {false, true})
            takeTargets (phase, s);
}

void FilterBand::jumpToTargets()
{
    collectTargets();
    takeAllTargets();
    auto settle = [] (std::array<std::array<Filter, numChannels>, maxStages>& set, std::array<StageRamps, maxStages>& ramps)
    {
        for (size_t s = 0; s < set.size(); ++s)
        {
            double* coefficients = set[s][0].coefficients->coefficients.getRawDataPointer();
            for (size_t k = 0; k < (size_t) numCoefficients; ++k)
            {
                const double target = ramps[s][k].getTargetValue();
                ramps[s][k].setCurrentAndTargetValue (target);
                coefficients[k] = target;
            }
            for (auto& filter : set[s])
                filter.reset();
        }
    };
    settle (filters, coefficientRamps);
    settle (phaseFilters, phaseCoefficientRamps);
}

namespace
{
/** One biquad over one channel from `in` to `out` (either may be the float buffer or the double work buffer; they
    may be the same memory): the arithmetic of juce::dsp::IIR::Filter in double, the states flushed to zero below
    1e-8 at the end, as it does after every block. */
template <typename In, typename Out>
void runBiquad (const In* in, Out* out, int length, const double* c, double* state) noexcept
{
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    double s1 = state[0], s2 = state[1];
    for (int i = 0; i < length; ++i)
    {
        const double input = (double) in[i];
        const double output = (input * b0) + s1;
        out[i] = (Out) output;
        s1 = (input * b1) - (output * a1) + s2;
        s2 = (input * b2) - (output * a2);
    }
    juce::dsp::util::snapToZero (s1);
    juce::dsp::util::snapToZero (s2);
    state[0] = s1;
    state[1] = s2;
}

} // namespace

void FilterBand::runStage (std::array<Filter, numChannels>& stage, StageRamps& ramps, int numSamples, bool filterLeft,
                           bool filterRight, const StageEnds& ends, bool alike)
{
    double* coefficients = stage[0].coefficients->coefficients.getRawDataPointer();

    // The first stage reads the float buffer and the last one writes it; the stages between work in double.
    // Converting on the way in and out gives the values that copies through the work buffer would.
    auto filterRun = [&] (int start, int length)
    {
        auto runOne = [&] (int c)
        {
            double* work = workBuffer.getWritePointer (c) + start;
            double* state = stage[(size_t) c].state;
            const float* in = ends.input[c] != nullptr ? ends.input[c] + start : nullptr;
            float* out = ends.output[c] != nullptr ? ends.output[c] + start : nullptr;
            if (in != nullptr && out != nullptr)
                runBiquad (in, out, length, coefficients, state);
            else if (in != nullptr)
                runBiquad (in, work, length, coefficients, state);
            else if (out != nullptr)
                runBiquad (work, out, length, coefficients, state);
            else
                runBiquad (work, work, length, coefficients, state);
        };

        if (filterLeft && filterRight)
        {
            double* workL = workBuffer.getWritePointer (0) + start;
            double* workR = workBuffer.getWritePointer (1) + start;
            double* left = stage[0].state;
            double* right = stage[1].state;
            const bool fromFloat = ends.input[0] != nullptr, toFloat = ends.output[0] != nullptr;
            if (fromFloat && toFloat)
                runBiquadPair (ends.input[0] + start, ends.input[1] + start, ends.output[0] + start,
                               ends.output[1] + start, length, coefficients, left, right, true);
            else if (fromFloat)
                runBiquadPair (ends.input[0] + start, ends.input[1] + start, workL, workR, length, coefficients, left,
                               right, true);
            else if (toFloat)
                runBiquadPair (workL, workR, ends.output[0] + start, ends.output[1] + start, length, coefficients,
                               left, right, true);
            else
                runBiquadPair (workL, workR, workL, workR, length, coefficients, left, right, true);
        }
        else if (filterLeft)
        {
            runOne (0);
        }
        else if (filterRight)
        {
            runOne (1);
        }
    };

    auto settled = [&]
    {
        for (int k = 0; k < numCoefficients; ++k)
            if (ramps[(size_t) k].isSmoothing() || coefficients[k] != ramps[(size_t) k].getTargetValue())
                return false;
        return true;
    };

    // The right channel of alike channels takes the left one's output and states.
    auto copyLeftToRight = [&] (int start, int length)
    {
        stage[1].state[0] = stage[0].state[0];
        stage[1].state[1] = stage[0].state[1];
        if (ends.output[0] != nullptr)
            std::copy (ends.output[0] + start, ends.output[0] + start + length, ends.output[1] + start);
        else
            std::copy (workBuffer.getReadPointer (0) + start, workBuffer.getReadPointer (0) + start + length,
                       workBuffer.getWritePointer (1) + start);
    };
    // The left channel's ends, as the types they have, handed to run (in, out).
    auto withLeftEnds = [&] (auto&& run)
    {
        const float* in = ends.input[0];
        float* out = ends.output[0];
        double* work = workBuffer.getWritePointer (0);
        if (in != nullptr && out != nullptr)
            run (in, out);
        else if (in != nullptr)
            run (in, work);
        else if (out != nullptr)
            run (work, out);
        else
            run (work, work);
    };

    // Both channels would take the same steps: the left one is filtered, several samples a step, and the right one
    // takes its output and states.
    auto filterAlike = [&] (int start, int length)
    {
        withLeftEnds ([&] (auto* in, auto* out)
                      {
                          runBiquadMono (in + start, out + start, length, coefficients, stage[0].state, true,
                                         &eightStepLanes);
                      });
        copyLeftToRight (start, length);
    };
    // Alike channels stay alike through a glide too: both ramp through the same coefficients.
    const bool oneForBoth = alike && filterLeft && filterRight;

    if (settled())
    {
        if (oneForBoth)
            filterAlike (0, numSamples);
        else
            filterRun (0, numSamples);
        return;
    }

    // While the coefficients glide, the stage runs in pieces of glidePiece samples, each with the coefficients
    // its last sample reached; once no ramp moves at a piece's last sample, nothing moves again in this block
    // and the rest runs in one piece. A ramp that is not gliding but stands off its target jumps to it first.
    // Returns whether a ramp still moves after this piece.
    auto moveRamps = [&] (int length)
    {
        bool movingAtEnd = false;
        for (int k = 0; k < numCoefficients; ++k)
        {
            // A ramp moves the whole piece in one step (a linear ramp's value after n steps); one that ends
            // within the piece stands at its target.
            auto& ramp = ramps[(size_t) k];
            coefficients[k] = ramp.skip (length);
            movingAtEnd = movingAtEnd || ramp.isSmoothing();
        }
        return movingAtEnd;
    };

    int runStart = 0;
    if (oneForBoth)
    {
        // The pieces of one channel take the plain one-sample steps: working out a wider step's matrices for
        // every ten samples cost more than the steps they save. The right channel is written once at the end.
        bool settledRest = false;
        withLeftEnds ([&] (auto* in, auto* out)
        {
            double s1 = stage[0].state[0], s2 = stage[0].state[1];
            auto runPiece = [&] (const double* c, int length)
            {
                runBiquadShort (in, out, runStart, runStart + length, c, s1, s2);
                juce::dsp::util::snapToZero (s1);
                juce::dsp::util::snapToZero (s2);
                runStart += length;
            };
            while (runStart < numSamples)
            {
                // The whole pieces after which every ramp still moves: each of them adds the same step times the
                // piece's length to every coefficient, as skipping the ramps would.
                int moving = (numSamples - runStart) / glidePiece;
                for (const auto& ramp : ramps)
                    moving = juce::jmin (moving, (ramp.countdown - 1) / glidePiece);
                if (moving > 0)
                {
                    double c[numCoefficients], by[numCoefficients];
                    for (int k = 0; k < numCoefficients; ++k)
                    {
                        c[k] = ramps[(size_t) k].current;
                        by[k] = ramps[(size_t) k].step * (double) glidePiece;
                    }
                    for (int piece = 0; piece < moving; ++piece)
                    {
                        for (int k = 0; k < numCoefficients; ++k)
                            c[k] += by[k];
                        runPiece (c, glidePiece);
                    }
                    for (int k = 0; k < numCoefficients; ++k)
                    {
                        ramps[(size_t) k].current = coefficients[k] = c[k];
                        ramps[(size_t) k].countdown -= moving * glidePiece;
                    }
                    continue;
                }

                const int length = juce::jmin (glidePiece, numSamples - runStart);
                if (! moveRamps (length))
                {
                    settledRest = true;
                    break;
                }
                runPiece (coefficients, length);
            }
            stage[0].state[0] = s1;
            stage[0].state[1] = s2;
        });
        copyLeftToRight (0, runStart);
        if (settledRest)
            filterAlike (runStart, numSamples - runStart);
        return;
    }

    while (runStart < numSamples)
    {
        const int length = juce::jmin (glidePiece, numSamples - runStart);
        if (! moveRamps (length))
        {
            filterRun (runStart, numSamples - runStart);
            return;
        }
        filterRun (runStart, length);
        runStart += length;
    }
}

void FilterBand::runCascade (juce::AudioBuffer<float>& buffer,
                             std::array<std::array<Filter, numChannels>, maxStages>& set,
                             std::array<StageRamps, maxStages>& ramps, bool rightFollowsLeft)
{
    juce::ScopedNoDenormals noDenormals;
    collectTargets();

    const int channels = juce::jmin (buffer.getNumChannels(), numChannels);
    const int stages = juce::jlimit (1, maxStages, numStages.load());
    // Read once per block, so that every stage filters the same channels.
    const bool filterLeft = channels > 0 && leftEnabled.load();
    const bool filterRight = channels > 1 && rightEnabled.load();
    // Blocks longer than the work buffer are filtered in pieces, so the audio thread never allocates.
    for (int start = 0; start < buffer.getNumSamples(); start += workLength)
    {
        const int length = juce::jmin (workLength, buffer.getNumSamples() - start);
        float* channelData[numChannels]{};
        for (int c = 0; c < channels; ++c)
            channelData[c] = buffer.getWritePointer (c, start);

        // Channels that hold the same samples (a centred voice) keep doing so through stages whose two states are
        // the same: compared bit for bit, so that the one channel filtered for both gives what both would. A right
        // channel said to follow the left is alike without a look, and is written only where it is needed.
        const bool follows = rightFollowsLeft && channels > 1;
        auto writeRight = [&] { std::copy (channelData[0], channelData[0] + length, channelData[1]); };
        if (follows && ! (filterLeft && filterRight))
            writeRight();
        bool alike = filterLeft && filterRight
                     && (follows || std::memcmp (channelData[0], channelData[1], sizeof (float) * (size_t) length) == 0);
        for (int s = 0; s < stages; ++s)
        {
            StageEnds ends;
            for (int c = 0; c < channels; ++c)
            {
                ends.input[c] = s == 0 ? channelData[c] : nullptr;
                ends.output[c] = s == stages - 1 ? channelData[c] : nullptr;
            }
            takeTargets (&set == &phaseFilters, s);
            auto& stage = set[(size_t) s];
            const bool statesAlike = std::memcmp (stage[0].state, stage[1].state, sizeof (stage[0].state)) == 0;
            // The first stage alone reads the channels' input: once it ran as one, the right channel is written.
            if (s == 0 && alike && ! statesAlike && follows)
                writeRight();
            alike = alike && statesAlike;
            runStage (stage, ramps[(size_t) s], length, filterLeft, filterRight, ends, alike);
        }
    }
}

void FilterBand::process (juce::AudioBuffer<float>& buffer, bool rightFollowsLeft)
{
    if (!enabled.load() || !inUse.load())
    {
        if (rightFollowsLeft && buffer.getNumChannels() > 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
        return;
    }
    runCascade (buffer, filters, coefficientRamps, rightFollowsLeft);
}

void FilterBand::process_phaseOnly (juce::AudioBuffer<float>& buffer)
{
    runCascade (buffer, phaseFilters, phaseCoefficientRamps);
}

void FilterBand::refreshRanges()
{
    if (auto* q = qParam.get())
    {
        const int type = filterType.load();
        const float top =
            (type == 1 || type == 2) ? 12.0f / (float) juce::jlimit (1, maxStages, numStages.load()) : 12.0f;
        q->setMaxRange (0.1f, top);
    }
}

bool FilterBand::paramHasChanged() const
{
    return frequencyValue.isSmoothing() || gainValue.isSmoothing() || qValue.isSmoothing();
}
