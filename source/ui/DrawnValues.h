#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <initializer_list>
#include <vector>

/** The values a view last drew from, for a view that polls live state on the refresh clock: it
    repaints only when they changed, so a view shown the same values twice repaints once. Message
    thread only. */
class DrawnValues
{
public:
    /** True when values differ from those of the last call (or there was none); keeps them. */
    bool changed (const float* values, size_t count)
    {
        if (valid && last.size() == count && std::equal (values, values + count, last.begin()))
            return false;
        last.assign (values, values + count);
        valid = true;
        return true;
    }
    bool changed (std::initializer_list<float> values) { return changed (values.begin(), values.size()); }
    bool changed (const std::vector<float>& values) { return changed (values.data(), values.size()); }

    /** Forgets the last values: the next call answers true. */
    void reset() { valid = false; }

private:
    std::vector<float> last;
    bool valid = false;
};

/** The pixels of the picture a view last showed, for a view that renders ahead of the frame: it
    repaints only when the new picture differs. Message thread only. */
class DrawnPicture
{
public:
    /** True when image differs from the picture of the last call (or there was none); keeps it. */
    bool changedTo (const juce::Image& image)
    {
        if (!image.isValid())
        {
            const bool had = !last.empty();
            last.clear();
            return had;
        }
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        const auto rowBytes = (size_t) (data.width * data.pixelStride);
        const auto size = rowBytes * (size_t) data.height + 2 * sizeof (int);
        bool same = last.size() == size && std::memcmp (last.data(), &data.width, sizeof (int)) == 0
                    && std::memcmp (last.data() + sizeof (int), &data.height, sizeof (int)) == 0;
        for (int y = 0; same && y < data.height; ++y)
            same = std::memcmp (last.data() + 2 * sizeof (int) + rowBytes * (size_t) y, data.getLinePointer (y), rowBytes) == 0;
        if (same)
            return false;
        last.resize (size);
        std::memcpy (last.data(), &data.width, sizeof (int));
        std::memcpy (last.data() + sizeof (int), &data.height, sizeof (int));
        for (int y = 0; y < data.height; ++y)
            std::memcpy (last.data() + 2 * sizeof (int) + rowBytes * (size_t) y, data.getLinePointer (y), rowBytes);
        return true;
    }

private:
    std::vector<juce::uint8> last;
};
