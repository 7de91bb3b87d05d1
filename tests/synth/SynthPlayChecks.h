#pragma once

// Checks of a synthesizer as a host plays it: a host's audio thread, and a note that must sound.
#include "SynthTestSupport.h"

#include <atomic>
#include <functional>
#include <thread>

namespace synthtest
{
/** A host's audio thread: renders blocks of a processor until it is stopped, each block's MIDI (and
    whatever else a host does inside a block) from perBlock, and keeps the loudest sample and whether
    every sample was finite. */
class AudioThread
{
public:
    AudioThread (juce::AudioProcessor& processor, int blockSize, std::function<void (int, juce::MidiBuffer&)> perBlock,
                 int pauseMicroseconds)
        : thread ([this, &processor, blockSize, perBlock = std::move (perBlock), pauseMicroseconds]
                  {
                      juce::AudioBuffer<float> b (2, blockSize);
                      juce::MidiBuffer m;
                      for (int k = 0; ! stopping.load(); ++k)
                      {
                          b.clear();
                          m.clear();
                          perBlock (k, m);
                          processor.processBlock (b, m);
                          float p = peak.load();
                          for (int ch = 0; ch < 2; ++ch)
                              for (int i = 0; i < blockSize; ++i)
                              {
                                  const float x = b.getSample (ch, i);
                                  if (! std::isfinite (x))
                                      clean = false;
                                  p = juce::jmax (p, std::abs (x));
                              }
                          peak = p;
                          std::this_thread::sleep_for (std::chrono::microseconds (pauseMicroseconds));
                      }
                  })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<float> peak{0.0f};
    std::atomic<bool> clean{true};

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

/** A note played for a while: true when it sounded, was finite and stayed within the soft clip. */
inline ::testing::AssertionResult playsANote (juce::AudioProcessor& synth, int blockSize)
{
    Render r{synth, blockSize};
    r.blocks (60, [] (int k, juce::MidiBuffer& m)
              {
                  if (k == 0)
                      m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
                  if (k == 40)
                      m.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
              });
    if (! r.clean)
        return ::testing::AssertionFailure() << "NaN, infinity or subnormal in the output";
    if (r.peak > 1.25f)
        return ::testing::AssertionFailure() << "peak " << r.peak;
    if (r.peak < 1.0e-4f)
        return ::testing::AssertionFailure() << "silent";
    return ::testing::AssertionSuccess();
}
} // namespace synthtest

