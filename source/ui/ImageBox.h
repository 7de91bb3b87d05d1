#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

/**
    One picture: from a web address (downloaded once by its own web client into the address's
    cache file, then read from there), or from a local file. It tiles, covers or stretches the
    picture, can frame it with a border that lights up on hover and focus and darken its edges,
    and fades the old picture out when a new one is set. Dots show while a download runs and there
    is no picture yet. Message thread only; the download runs on the client's worker thread.
*/
class ImageBox : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    ImageBox();
    ~ImageBox() override;

    void setFade (bool shouldFade) { fade = shouldFade; }
    void setSavedir (juce::File folder) { saveDir = folder; }
    /** Shows the picture at a web address or an absolute local path; the same text again does nothing. */
    void setImageURL (juce::String address);
    void setImageFile (juce::File file);

    void resized() override;
    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The local file a web address is cached in; juce::File() when it names no safe file. */
    static juce::File getCacheFile (const juce::String& address);
    /** The loading text at a millisecond within the current second: "..", "..." or "....". */
    static juce::String loadingText (int millisecond);

    juce::SharedResourcePointer<MySharedData> sharedData;
    API_Adaptor webClient;
    juce::Image sourceImage{juce::Image::ARGB, 400, 80, true};
    juce::Image displayImage;
    juce::String imageURL;
    float tileOffset = 0.0f;
    bool fade = false;
    juce::ComponentAnimator animator;
    juce::File saveDir;
    bool showBorder = false;
    bool showVignette = false;
    /** 0 cover, 1 tile, 3 stretch, 4 fitted and centred, anything else no picture. */
    int placement = 1;
    static constexpr int fitted = 4;

private:
    /** Fades a snapshot of the old picture out over the box's place while the box stays hidden. */
    void startFade();
    void loadSourceFrom (const juce::File& file);

    juce::ImageComponent fadeProxy;
    static constexpr int fadeMs = 2000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageBox)
};
