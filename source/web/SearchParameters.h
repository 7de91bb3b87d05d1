#pragma once

#include <juce_core/juce_core.h>

/** One paged search of the web store: what is searched for, the filters, and where the paging
    stands. Copied by value; each web client keeps the last one it ran so that the search can be run
    again or continued with its next page. */
struct SearchParameters
{
    /** Which of the four store searches this is. */
    enum Kind
    {
        audioClips = 0,
        audioPacks = 1,
        presets = 2,
        presetPacks = 3
    };

    juce::String searchText;
    juce::String extraText; ///< carried along; no request sends it
    juce::String productName;
    juce::String artistName; ///< used when artistId is -1
    int artistId = -1;
    juce::String genre;
    juce::String packName; ///< used when packId is -1
    int packId = -1;
    float rangeLow = 0.0f;    ///< carried along; no request sends it
    float rangeHigh = 100.0f; ///< carried along; no request sends it
    float bpmLow = 0.0f;
    float bpmHigh = 0.0f;
    juce::String type;
    bool searchOnline = true; ///< the content library searches the service only when set
    bool extraFlag = true;    ///< carried along; no request sends it
    bool ownedOnly = false;
    int page = 1;      ///< page to fetch, counted from 1
    int pageCount = 1; ///< pages the service reported for this search
    int kind = audioClips;
};
