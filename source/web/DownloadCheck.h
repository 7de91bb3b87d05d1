#pragma once

#include <juce_core/juce_core.h>

/** Looks at what a download brought before it may replace anything.

    The service can answer a download with an error page, an empty body or a file cut short while
    still reporting success; such a body must never take the place of a preset, a pack or a sample
    the user already has. A body is taken only when it is what its target's kind promises: a preset
    reads as a preset document with its state, an archive opens as a zip, a picture decodes, audio
    opens in its format with all its samples present. Other files only have to be non-empty and not
    a web page. */
namespace DownloadCheck
{
/** Why the downloaded body cannot stand as target; empty when it can. */
juce::String problemWith (const juce::File& body, const juce::File& target);

/** Whether the target is something the user keeps and would miss (a preset, a pack or audio), so
    that a failed download of it is worth telling them about. Pictures are not: they are fetched
    again when next shown. */
bool isUserContent (const juce::File& target);
} // namespace DownloadCheck
