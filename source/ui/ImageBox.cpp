/*
 * Keeps two images: sourceImage as loaded, and displayImage, a rescaled copy that serves as the
 * tile and also tells paint whether there is a picture at all. A new address or file replaces
 * sourceImage, after which resized must run to renew the copy before repaint shows it. An address
 * without a cached file starts a download and clears the picture; the web client's change message
 * later brings the reply whose file is loaded the same way. When fading is on, startFade has to
 * run before sourceImage changes, because it takes its snapshot from what the box paints at that
 * moment.
 */
#include "ui/ImageBox.h"
#include "shared/SafeMedia.h"

ImageBox::ImageBox()
{
    setInterceptsMouseClicks (false, false);
    webClient.addChangeListener (this);
    // The proxy lies in the parent and grows past this box, so it lets clicks through to whatever
    // is below it.
    fadeProxy.setInterceptsMouseClicks (false, false);
}

ImageBox::~ImageBox()
{
    // Ends a running fade where it stands, before the proxy it moves is destroyed with this
    // object.
    animator.cancelAllAnimations (false);
    webClient.removeChangeListener (this);
}

juce::File ImageBox::getCacheFile (const juce::String& address)
{
    // The client's own naming: the service's path made safe inside the downloads folder, the preset
    // endpoint's file inside the presets folder, a full-quality sibling for an "_p.mp3" preview.
    return getLocalFileForDownload (juce::URL (address));
}

juce::String ImageBox::loadingText (int millisecond)
{
    return ".." + juce::String::repeatedString (".", juce::jlimit (0, 2, millisecond / 334));
}

void ImageBox::loadSourceFrom (const juce::File& file)
{
    // If the image that comes back is not valid, the following resized drops displayImage and
    // paint treats the box as empty.
    sourceImage = SafeMedia::loadFrom (file);
}

// Text that is neither empty, a web address nor an absolute path is remembered in imageURL but
// leaves the current picture in place.
void ImageBox::setImageURL (juce::String address)
{
    if (address == imageURL)
        return;
    imageURL = address;

    if (address.isEmpty())
    {
        if (fade)
            startFade();
        sourceImage = {};
    }
    else if (juce::URL::isProbablyAWebsiteURL (address))
    {
        if (fade)
            startFade();
        const auto cache = getCacheFile (address);
        if (cache == juce::File())
            sourceImage = {}; // an address that names no safe file shows nothing and fetches nothing
        else if (cache.existsAsFile())
            loadSourceFrom (cache);
        else
        {
            // Clearing the source lets resized drop the old copy, which is what brings paint to
            // its loading dots while the client's thread runs.
            webClient.getImageAtUrl (address);
            sourceImage = {};
        }
    }
    else if (juce::File::isAbsolutePath (address))
    {
        if (fade)
            startFade();
        loadSourceFrom (juce::File (address));
    }

    resized();
    repaint();
}

// Shows the file at once, without a fade, and leaves imageURL as it was.
void ImageBox::setImageFile (juce::File file)
{
    loadSourceFrom (file);
    resized();
    repaint();
}

void ImageBox::startFade()
{
    // Without a parent to hold the proxy, or without a size to snapshot, the picture changes with
    // no fade.
    auto* parent = getParentComponent();
    if (parent == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    animator.cancelAnimation (&fadeProxy, false);
    fadeProxy.setImage (createComponentSnapshot (getLocalBounds()));
    fadeProxy.setAlpha (1.0f);
    fadeProxy.setBounds (getBounds());
    // The proxy goes into the parent because as a child it would be clipped to this box and hidden
    // along with it.
    parent->addAndMakeVisible (fadeProxy);
    // Grows by a tenth on each side: a box of 200 by 100 ends at 240 by 120 as its alpha reaches
    // 0.
    const auto target = getBounds().expanded (getWidth() / 10, getHeight() / 10);
    animator.animateComponent (&fadeProxy, target, 0.0f, fadeMs, false, 0.0, 1.0);
    setVisible (false);

    // The box may be deleted before the delay is over; the safe pointer then turns null and the
    // callback does nothing.
    juce::Component::SafePointer<ImageBox> safe (this);
    juce::Timer::callAfterDelay (fadeMs, [safe]
    {
        if (safe != nullptr)
        {
            safe->setVisible (true);
            if (auto* p = safe->fadeProxy.getParentComponent())
                p->removeChildComponent (&safe->fadeProxy);
        }
    });
}

void ImageBox::resized()
{
    if (sourceImage.isValid() && getWidth() >= 1 && getHeight() >= 1)
    {
        // Matches the shorter sides, so the copy covers the box's shorter side exactly: a 400 by
        // 80 picture in a 300 by 100 box gets scale 100 / 80 = 1.25 and becomes 500 by 100. The
        // lower limits of 1 keep a very thin picture from rounding to an empty image.
        const float scale = (float) juce::jmin (getWidth(), getHeight())
                            / (float) juce::jmax (1, juce::jmin (sourceImage.getWidth(), sourceImage.getHeight()));
        displayImage = sourceImage.rescaled (juce::jmax (1, (int) (scale * (float) sourceImage.getWidth())),
                                             juce::jmax (1, (int) (scale * (float) sourceImage.getHeight())),
                                             juce::Graphics::mediumResamplingQuality);
    }
    else if (displayImage.isValid())
        displayImage = {};
}

void ImageBox::paint (juce::Graphics& g)
{
    refreshColors();
    const int w = getWidth(), h = getHeight();
    const auto area = getLocalBounds().toFloat();
    g.fillAll (findColour (StyleSheet::surfaceColourId));

    if (displayImage.isValid())
    {
        // Only tiling draws the rescaled copy; the other placements scale sourceImage straight to
        // the box, so it is not resampled twice.
        if (placement == 0)
            g.drawImage (sourceImage, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
        else if (placement == 1)
        {
            g.setTiledImageFill (displayImage, (int) tileOffset, 0, 1.0f);
            g.fillAll();
        }
        else if (placement == 3)
            g.drawImage (sourceImage, area, juce::RectanglePlacement::stretchToFit);
        else if (placement == fitted)
            g.drawImage (sourceImage, area, juce::RectanglePlacement::centred);
    }
    else if (webClient.isThreadRunning())
    {
        const int ms = juce::Time::getCurrentTime().getMilliseconds();
        // Splits the second into three steps in time with loadingText: at 700 ms the step is 2,
        // giving four dots at brightness 0.7 + 0.4 / 3, about 0.83.
        const int added = juce::jlimit (0, 2, ms / 334);
        g.setColour (findColour (StyleSheet::textColourId).withMultipliedBrightness (0.7f + (float) added * 0.2f / 3.0f));
        g.setFont (20.0f);
        g.drawText (loadingText (ms), 0, 0, w, 2 * h / 3, juce::Justification::centred, true);
    }

    if (showBorder && w >= 8 && h >= 8)
    {
        auto c1 = findColour (StyleSheet::controlColourId).withMultipliedBrightness (0.5f);
        auto c2 = findColour (StyleSheet::surfaceColourId).withRotatedHue ((float) w / 15000.0f);
        if (isMouseOverOrDragging (true))
        {
            c1 = c1.withMultipliedBrightness (1.2f);
            c2 = c2.withMultipliedBrightness (1.25f);
        }
        if (hasKeyboardFocus (true))
        {
            c2 = c2.withMultipliedBrightness (1.5f);
            c1 = c1.withMultipliedBrightness (1.4f);
        }
        g.setGradientFill (juce::ColourGradient (c1, 0.0f, 0.0f, c2, 0.0f, (float) h, false));
        g.drawRect (getLocalBounds(), 2);
    }

    if (showVignette)
    {
        const auto d = findColour (StyleSheet::textColourId).withRotatedHue (0.5f).withBrightness (0.1f);
        // Radial, from a quarter opaque at the centre to fully opaque at seven eighths of the way
        // to the lower right corner, so the middle stays visible.
        g.setGradientFill (juce::ColourGradient (d.withAlpha (0.25f), (float) (w / 2), (float) (h / 2), d,
                                                 (float) (7 * w / 8), (float) (7 * h / 8), true));
        g.fillAll();
    }

    paintShine (g, this);
}

void ImageBox::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &webClient)
    {
        // copyOfResponses drops the old replies first once ten or more are held.
        const auto replies = webClient.copyOfResponses();
        // The loop runs over a copy, so removing a reply from the client does not disturb it.
        for (const auto& reply : replies)
        {
            // A finished download is recognised by its file URL, and its text is the path of the
            // saved file. Other replies, and files that are not pictures, stay with the client.
            if (!reply.url.toString (false).startsWith ("file"))
                continue;
            const juce::File file (reply.text);
            const auto extension = file.getFileExtension().toLowerCase();
            if (extension == ".jpg" || extension == ".jpeg" || extension == ".png")
            {
                loadSourceFrom (file);
                webClient.removeResponse (reply);
            }
        }
    }
    resized();
    repaint();
}
