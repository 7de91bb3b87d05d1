#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What Component::setBufferedToImage (true) keeps for a component (an image of its last paint, drawn
    again only where it asked for a repaint itself), copied back with DirectDraw. JUCE's own buffer draws
    its image back through the renderer's image fill, pixel by pixel, at every repaint behind or over the
    component: a knob over a moving view, a button over the scope. The pixels are the same. */
class BufferedImage final : public juce::CachedComponentImage
{
public:
    explicit BufferedImage (juce::Component& c) noexcept : owner (c) {}

    /** Buffers c's painting in a BufferedImage, in place of whatever buffer it had. */
    static void bufferComponent (juce::Component& c);

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

private:
    juce::Component& owner;
    juce::Image image;
    juce::RectangleList<int> validArea;
};
