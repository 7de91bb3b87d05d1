#include "dsp/LockFreeQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

LockFreeQueue::LockFreeQueue()
    : LockFreeQueue (defaultSize)
{
}

LockFreeQueue::LockFreeQueue (int capacity)
    : fifo (std::make_unique<juce::AbstractFifo> (juce::jmax (1, capacity)))
{
    buffer.insertMultiple (0, 0.0f, juce::jmax (1, capacity));
}

LockFreeQueue::~LockFreeQueue() = default;

void LockFreeQueue::setTotalSize (int n)
{
    n = juce::jmax (1, n);
    fifo->setTotalSize (n);
    fifo->reset();
    writeEnd = 0;
    // The element count stays at least 1000 (history views index it); it grows to the capacity when that is
    // larger, so that every position the FIFO hands out lies inside the storage.
    const int elements = juce::jmax (defaultSize, n);
    // What is added is zero already: only what was there before is cleared, and only when something was
    // written into it (a master's analyser queues are half a megabyte, cleared twice on every prepare before;
    // every modulator sets the size of a queue that never carried a sample).
    const int kept = juce::jmin (buffer.size(), elements);
    buffer.resize (elements);
    if (written)
        juce::FloatVectorOperations::clear (buffer.getRawDataPointer(), kept);
    written = false;
    lastReadEnd = 0;
}

void LockFreeQueue::writeTo (const float* source, int n)
{
    if (source == nullptr || n <= 0)
        return;

    const int capacity = fifo->getTotalSize();
    if (n >= capacity)
    {
        source += n - (capacity - 1);
        n = capacity - 1;
    }

    int start1, size1, start2, size2;
    fifo->prepareToWrite (n, start1, size1, start2, size2);
    float* data = buffer.getRawDataPointer();
    if (size1 > 0)
        juce::FloatVectorOperations::copy (data + start1, source, size1);
    if (size2 > 0)
        juce::FloatVectorOperations::copy (data + start2, source + size1, size2);
    fifo->finishedWrite (size1 + size2);
    if (size1 + size2 > 0)
        written = true;
    if (size2 > 0)
        writeEnd = start2 + size2;
    else if (size1 > 0)
        writeEnd = start1 + size1;
}

void LockFreeQueue::readFrom (float* destination, int n)
{
    if (destination == nullptr || n < 1)
        return;

    int start1, size1, start2, size2;
    fifo->prepareToRead (n, start1, size1, start2, size2);
    const float* data = buffer.getRawDataPointer();
    if (size1 > 0)
    {
        juce::FloatVectorOperations::copy (destination, data + start1, size1);
        lastReadEnd = start1 + size1;
    }
    if (size2 > 0)
    {
        juce::FloatVectorOperations::copy (destination + size1, data + start2, size2);
        lastReadEnd = start2 + size2;
    }
    fifo->finishedRead (size1 + size2);
}

int LockFreeQueue::readToArray (juce::Array<float>* history, int index)
{
    if (history == nullptr || index < 0)
        return 0;

    const int size = history->size();
    int ready = fifo->getNumReady();
    if (size <= 0 || index >= size)
        return 0;
    if (ready > size)
    {
        fifo->finishedRead (ready - size);
        ready = size;
    }
    if (ready == 0)
        return 0;

    float* ring = history->getRawDataPointer();
    if (index + ready > size)
    {
        readFrom (ring + index, size - index);
        readFrom (ring, ready - (size - index));
    }
    else
    {
        readFrom (ring + index, ready);
    }
    return ready;
}

void LockFreeQueue::readMostRecent (float* destination, int n)
{
    if (destination == nullptr || n < 1)
        return;

    const int capacity = fifo->getTotalSize();
    const int ready = fifo->getNumReady();
    int start1, size1, start2, size2;
    fifo->prepareToRead (ready, start1, size1, start2, size2);
    const int end = size2 > 0 ? start2 + size2 : (size1 > 0 ? start1 + size1 : writeEnd.load());

    // The ring holds the last capacity - 1 samples; anything older than that never existed here.
    const int available = juce::jmin (n, capacity - 1);
    const int missing = n - available;
    if (missing > 0)
        juce::FloatVectorOperations::clear (destination, missing);

    if (available > 0)
    {
        const float* data = buffer.getRawDataPointer();
        const int start = ((end - available) % capacity + capacity) % capacity;
        float* out = destination + missing;
        if (start + available > capacity)
        {
            const int firstPart = capacity - start;
            juce::FloatVectorOperations::copy (out, data + start, firstPart);
            juce::FloatVectorOperations::copy (out + firstPart, data, available - firstPart);
        }
        else
        {
            juce::FloatVectorOperations::copy (out, data + start, available);
        }
    }
    fifo->finishedRead (ready);
}
