#pragma once

#include <juce_core/juce_core.h>

#include <complex>

class FFTProcessor;

/** One spectrum bin of a frame with its change against the previous frame. */
struct FFT_Bin
{
    float magnitude = 0.0f;
    float phase = 0.0f;
    float magnitudeChange = 0.0f;
    /** Phase minus the previous frame's phase, wrapped into [0, 2 pi). */
    float phaseChange = 0.0f;
    /** The measured phase advance against the advance a bin-centred sinusoid makes over one hop, in units of pi. */
    float phaseDeviation = 0.0f;
};

/**
    One analysis frame: time samples, their spectrum with per-bin change, a mel curve with its change, cepstral
    coefficients, an optional zero-padded grain, and summary statistics of each.

    A frame takes no lock: its owner serialises access. Arrays keep their storage, so a frame that is reused at
    one size allocates nothing after its first analysis.
*/
class FFT_Frame
{
public:
    /** Summary statistics of one array of values (see refreshStats for their definitions). */
    struct FrameStats
    {
        float sum = 0.0f;
        float maximum = 0.0f;
        float minimum = 0.0f;
        float maximumIndex = -1.0f;
        float minimumIndex = -1.0f;
        float reserved = 0.0f;
        float norm = 0.0f;
        float levelDb = -100.0f;
        float positiveLevelDb = -100.0f;
        float energy = 0.0f;
        float variance = 0.0f;
        float deviation = 0.0f;
        float centroid = -1.0f;
        float spread = -1.0f;
        float bandSum = 0.0f;
        float powerCentroid = -1.0f;
        float powerSpread = -1.0f;
        float bandEnergy = 0.0f;
        float flatnessDb = -100.0f;
        float timeSum = 0.0f;
        float timeEnergy = 0.0f;
        float timeDeviation = 0.0f;
        float absoluteDeviation = 0.0f;
    };

    using Complex = std::complex<float>;

    static constexpr int defaultMelBands = 128;
    static constexpr float silenceDb = -100.0f;

    explicit FFT_Frame (int size);
    ~FFT_Frame();

    /** Sizes every array for a frame of n bins and melBands mel bands, then clears the frame. */
    void set_FFT_Res (int n, int melBands);
    /** Zeroes the time data and the spectrum and forgets the onset. */
    void clear();
    /** Copies another frame of the same size. */
    void copyFrom (FFT_Frame* other);
    /** Trades everything this frame holds (its arrays' storage too) with another frame: no allocation, no copy. */
    void swapContents (FFT_Frame& other) noexcept;

    void setSpectrum (juce::Array<Complex>& newSpectrum);
    void calculateConjugate();
    void setTimeData (juce::Array<float>& samples);

    /** Index of the steepest rise of the smoothed level of the time data. */
    void calculateOnsetSample();
    void moveOnsetForward();

    /** The time data followed by zeros, its spectrum (through the analyser's transform) and time statistics. */
    void buildGrain (FFTProcessor* analyser);

    static void refreshTimeStats (juce::Array<float>& values, FrameStats& stats);
    static void refreshStats (juce::Array<float>& values, FrameStats& stats);
    void refreshSpectrumStats (juce::Array<Complex>& values, FrameStats& stats);

    void calculateChangeFrom (FFT_Frame& previous, int hop);
    void calculateCrossCorrelation (FFT_Frame& other);
    void calculateConvolution (FFT_Frame& other);
    void calculateMelSpectrum (int bands, float sampleRate);
    void calculateMelChange (FFT_Frame& previous, float unused);
    void calculateMFCC (FFTProcessor* analyser, juce::Array<float>& mel, bool second, juce::Array<float>& scratch,
                        juce::Array<Complex>& scratchSpectrum);
    void calculateMelXCorrelation (FFT_Frame& other, juce::Array<Complex>& out);

    juce::Array<float> timeData;
    juce::Array<float> onsetEnvelope;
    float startPosition = 0.0f;
    float lengthFraction = 0.0f;
    juce::Array<Complex> spectrum;
    juce::Array<float> magnitudeChange;
    FrameStats spectrumStats;
    FrameStats changeStats;
    juce::Array<float> grain;
    juce::Array<Complex> grainSpectrum;
    juce::Array<Complex> grainConjugate;
    FrameStats grainStats;
    juce::Array<Complex> product;
    juce::Array<float> reservedTime;
    juce::Array<float> melSpectrum;
    juce::Array<float> melChange;
    FrameStats melStats;
    FrameStats melChangeStats;
    juce::Array<float> melPhase;
    juce::Array<float> reservedMel;
    juce::Array<float> mfcc;
    FrameStats mfccStats;
    juce::Array<bool> mfccOutliers;
    juce::Array<float> mfcc2;
    FrameStats mfcc2Stats;
    juce::Array<bool> mfcc2Outliers;
    juce::Array<FFT_Bin> bins;
    int onsetSample = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFT_Frame)
};
