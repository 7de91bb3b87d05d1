#pragma once

#include <juce_core/juce_core.h>

/** Looks at what a download brought before it may replace anything.

    The service can answer a download with an error page, an empty body or a file cut short while
    still reporting success; such a body must never take the place of a preset, a pack or a sample
    the user already has, and a damaged picture or sound must never reach a decoder that trusts its
    input. Every kind the client keeps is walked whole: a preset reads as a preset document with its
    state; an archive's directory, names, sizes and checksums hold; a PNG, JPEG or GIF runs from its
    header to its end marker with every chunk, segment or block within the file (and a GIF's codes
    within its tables); WAV and AIFF hold all the sample data they announce, MP3 is frames of one kind
    from its tag to its end, FLAC decodes with every frame's and the whole stream's checksum. The
    service's cached pictures (files without an extension) are checked as pictures; a kind that is
    none of these is refused. */
namespace DownloadCheck
{
/** Why the downloaded body cannot stand as target; empty when it can. */
juce::String problemWith (const juce::File& body, const juce::File& target);

/** Why an audio file on the user's disk must not reach the readers: the download check of its kind
    (MP3 walked frame by frame: its JUCE reader trusts what it reads), less the whole decode of FLAC; for
    every kind what the readers need (a header they take, every sample a WAV or AIFF announces). A file
    the download check passes passes this; the library takes what passes this. A file that is missing (a
    dangling link among them), empty, not a plain file or cannot be opened is refused before any reader sees
    it; a name without an audio extension is none of its business (empty). */
juce::String localAudioProblem (const juce::File& file);

/** Whether the target is something the user keeps and would miss (a preset, a pack or audio), so
    that a failed download of it is worth telling them about. Pictures are not: they are fetched
    again when next shown. */
bool isUserContent (const juce::File& target);
} // namespace DownloadCheck
