#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <complex>
#include <memory>
#include <vector>

#include "dsp/LockFreeQueue.h"
#include "host/InternalPlugin.h"
#include "shared/MySharedData.h"
#include "synth/FFTFrame.h"

/** Copies every sample of source into ring from position on, wrapping at ringLength (the ring's own length when
    negative), for the channels both buffers have, with a gain running linearly from startGain to endGain over the
    block. Marks the ring not clear. */
void CopyToCircularBuffer (juce::AudioBuffer<float>* ring, int position, juce::AudioBuffer<float>* source,
                           float startGain, float endGain, int ringLength = -1);

/**
    The spectrum analyser: passes audio through untouched and, on the audio thread, hands a mono mix of every block
    to lock-free queues that the views turn into spectra; optionally it records every block into a measure-long ring
    that a frame history analyses on its own thread.

    Threads and what they own:
    - the audio path (processBlock_internal) mixes through a small buffer of its own, writes the queues without
      waiting and writes the ring; it takes no lock that another thread holds for long (the hand-over lock is
      only tried) and never allocates;
    - the message thread's getters use `workBuffer`, `fftBuffer`, `spectrum` and `outputSpectrum`;
    - frame reads (read_STFT, calculateFrameSpectrum, transformForward) use a transform work area of their own.
    Size changes and the frame and getter work exclude each other through `analysisLock`. The ring is sized when the
    analyser is prepared (for the longest measure it records), never on the audio thread. New queues and rings are
    made on the message thread and swapped in under `handOverLock`: the processor's callback lock is never taken,
    so an analyser in a chain slot plays every block while its size or recording changes.
*/
class FFTProcessor : public InternalPlugin
{
public:
    using Complex = std::complex<float>;

    /** One sample queue from the audio thread with the reader's unrolled history. */
    struct FFT_DataPipe
    {
        FFT_DataPipe();
        ~FFT_DataPipe();

        /** Copies the newest count samples, oldest first, into dst (message thread). */
        void drain (float* dst, int count);

        LockFreeQueue::Ptr queue;
        juce::Array<float> ring;
        int readPosition = 0;
    };

    static constexpr int internalType = 12;
    /** The ring holds a measure of up to this many seconds (20 beats at 40 beats per minute); longer measures
        are recorded into a ring of this length. */
    static constexpr double maxMeasureSeconds = 30.0;
    /** Blocks are mixed to mono through a buffer of this many samples. */
    static constexpr int mixChunk = 512;

    /** A resolution of 0 leaves the transform and its buffers unbuilt until setResolution is called: for analysers
        that nobody shows and that stay switched off (a synth voice's filter has one). */
    explicit FFTProcessor (int initialResolution = 2048);
    ~FFTProcessor() override;

    const juce::String getName() const override { return "FFT Processor"; }
    void releaseResources() override {}
    bool hasEditor() const override { return true; }
    void* getPlatformSpecificData() override { return nullptr; }

    void prepareToPlay_internal (double rate, int block) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createNativeUI() override;
    juce::Component* createFFTGraph();

    /** Sets the transform size to the next power of two at or above size; a change sends a change message. */
    void setResolution (int size, bool flag);
    /** From now until a view shows the spectrum (showSpectrum), setResolution only remembers the size: the
        transform and its buffers (a megabyte and more at the 32768 points of the synthesizer's analyser,
        prepared with every instance) are built for a view that shows them, which a host without a window
        never opens. Message thread. */
    void buildWhenShown();
    /** Called by a view that shows the spectrum: builds what buildWhenShown held back (message thread). */
    void showSpectrum();
    /** A transform of about ms milliseconds at the prepared sample rate. */
    void setResMs (float ms, bool flag);
    void setOverlap (float fraction);
    void setSpacing (float samples);
    void rebuildWindow();

    /** Switches ring recording on or off; switching on an analyser that is already prepared sizes its ring here
        (message thread), so the audio thread never allocates. */
    void setSTFTEnabled (bool shouldRecord);

    void writeToSTFTBuffer (juce::AudioBuffer<float>& buffer);
    bool is_STFT_available (int start, int length) const;
    void read_STFT (int start, int count, FFT_Frame* frame);
    void calculateFrameSpectrum (FFT_Frame* frame);
    void resetSTFT();
    /** The ring's current length: one measure, or the ring's capacity when the measure is longer. */
    int getSTFTLength() const noexcept { return stftLength.load (std::memory_order_acquire); }

    void calculateFFT (float* src, juce::Array<Complex>& out, bool windowed);
    void inverseFFT (float* dst, juce::Array<Complex>& spectrumToInvert);
    /** Forward transform of count samples of src (zero-padded to the transform size) into up to destSize complex
        values of dest; for frame work on any thread but the message thread's getters. */
    void transformForward (const float* src, int count, Complex* dest, int destSize, bool nonNegativeOnly);

    void process_difference (juce::AudioBuffer<float>& a, juce::AudioBuffer<float>& b);

    juce::Array<float>& getCurrentFFT();
    int getNumReadyInQueue() const;
    juce::Array<float>& getMelSpectrum (int bands, bool logScale);
    juce::Array<float>& getMelDiffSpec (int bands);

    static void buildMelSpec (juce::Array<Complex>& spectrum, float* out, int bands, float sampleRate, float, float,
                              juce::Array<float>* phases, bool logScale);

    juce::String getNoteName() const;

    std::atomic<bool> stftEnabled{false};
    /** Shared by every analyser of the process with this size: its tables are read-only once made. */
    std::shared_ptr<const juce::dsp::FFT> fft;
    juce::Array<float> fftBuffer;
    juce::Array<Complex> spectrum;
    juce::CriticalSection pipeLock;
    juce::Array<float> outputSpectrum;
    /** The bands and scale outputSpectrum holds the mel spectrum of a silent window for, or -1: a
        window as silent as the last one gives the same spectrum, so the transform is skipped (a running
        but silent instrument would otherwise redo it for every frame of its display). */
    int silentMelBands = -1;
    bool silentMelLogScale = false;
    juce::Array<float> window;
    /** Holds the process's copy of the Hann window of the present size, so that the next instance copies it. */
    std::shared_ptr<const std::vector<float>> hannWindow;
    float frameSpacing = 0.0f;
    int windowType = 1;
    std::atomic<int> stftWritePosition{0};
    juce::AudioBuffer<float> stftBuffer;
    juce::AudioBuffer<float> workBuffer;
    FFT_DataPipe pipe, secondPipe;
    std::atomic<int> fftSize{0};
    bool resolutionFlag = true;
    std::atomic<bool> signalPresent{false};
    std::atomic<juce::uint32> lastBlockTime{0};
    juce::StringArray noteNames;
    juce::uint16 detectedNote = 65535;

    /** Held by size changes, the getters and frame reads; never by the audio thread. */
    juce::CriticalSection analysisLock;

private:
    void writeMonoToPipe (const juce::AudioBuffer<float>& buffer, int offset, int count);
    void allocateRing (double rate);
    /** Grows the getters' buffers for the transform size and a curve of that many bands; returns the size. */
    int prepareGetterBuffers (int bands);
    void calculateMel (float* samples, float* out, int bands, bool logScale);

    double preparedRate = 0.0;
    /** Set by buildWhenShown until showSpectrum; heldSize is the size asked for meanwhile (message thread). */
    bool waitsForView = false;
    int heldSize = 0;

    std::array<float, mixChunk> mixBuffer{}; // audio thread only
    /** Tried by the audio thread around its use of the queues, their size and the ring; held by the message
        thread only to swap in queues or a ring made beforehand. */
    juce::SpinLock handOverLock;
    std::atomic<int> stftLength{0};
    std::atomic<bool> stftClear{true}; // the ring holds only zeros over its current length

    juce::Array<float> frameFftBuffer; // frame work area (analysisLock)
    juce::Array<Complex> frameSpectrum;
    juce::Array<float> differenceTemp; // getters (analysisLock)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTProcessor)
};
