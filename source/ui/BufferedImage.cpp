/*
 * Keeps a component's picture in an image at the screen's pixel scale, so that a repaint redraws
 * only what was invalidated. The invalidate calls take areas out of validArea; the next paint
 * fills those gaps, marks everything valid and draws the image.
 */
#include "ui/BufferedImage.h"

#include "ui/DirectDraw.h"

// The component takes ownership of the new object.
void BufferedImage::bufferComponent (juce::Component& c) { c.setCachedComponentImage (new BufferedImage (c)); }

void BufferedImage::paint (juce::Graphics& g)
{
    // Kept and brought up to date as JUCE's own buffer does it, at the context's pixel scale.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto compBounds = owner.getLocalBounds();
    const auto imageBounds = compBounds * scale;
    if (image.isNull() || image.getBounds() != imageBounds)
    {
        image = juce::Image (owner.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, juce::jmax (1, imageBounds.getWidth()),
                             juce::jmax (1, imageBounds.getHeight()), ! owner.isOpaque());
        // A new image holds nothing yet, so all of it must be painted.
        validArea.clear();
    }
    if (! validArea.containsRectangle (compBounds))
    {
        juce::Graphics imG (image);
        auto& lg = imG.getInternalContext();
        lg.addTransform (juce::AffineTransform::scale (scale));
        for (const auto& r : validArea)
            lg.excludeClipRectangle (r);
        // Painting blends onto what is there, so old pixels are first replaced by transparent
        // ones, within the clip. An opaque component covers them itself.
        if (! owner.isOpaque())
        {
            lg.setFill (juce::Colours::transparentBlack);
            lg.fillRect (compBounds, true);
            lg.setFill (juce::Colours::black);
        }
        // True leaves out the component's own alpha, which is applied once when the image is drawn
        // below.
        owner.paintEntireComponent (imG, true);
    }
    validArea = compBounds;

    g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
    if (image.getBounds() == compBounds)
        DirectDraw::drawImageAt (g, image, 0, 0);
    else
        g.drawImageTransformed (image, juce::AffineTransform::scale ((float) compBounds.getWidth() / (float) imageBounds.getWidth(),
                                                                     (float) compBounds.getHeight() / (float) imageBounds.getHeight()),
                                false);
}

bool BufferedImage::invalidateAll()
{
    validArea.clear();
    return true;
}

bool BufferedImage::invalidate (const juce::Rectangle<int>& area)
{
    // Returning true lets JUCE carry on with the repaint.
    validArea.subtract (area);
    return true;
}

// validArea may stay: the null image makes the next paint clear it.
void BufferedImage::releaseResources() { image = {}; }
