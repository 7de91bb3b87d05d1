// The library's samples, tracks and clips: records from audio files and from the service, lookups by
// clip id, sorting, menus and artist lists.

#include "content/libraryManager.h"

#include "shared/MySharedData.h"
#include "ui/Style.h"
#include "shared/SafeMedia.h"
#include "web/DownloadCheck.h"

namespace
{
// Letters, digits and the underscore are all that legalStem keeps, so spaces, hyphens and accented
// letters drop out of the names it builds.
constexpr const char* legalNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";

// The match is on the exact stored string. What comes back is a handle to the list's own record,
// so a change to it changes the library; without a match the tree is invalid.
juce::ValueTree childWithPath (const juce::ValueTree& list, const juce::String& path)
{
    return list.getChildWithProperty ("path", path);
}

juce::ValueTree childWithId (const juce::ValueTree& list, int id)
{
    // A missing id would convert to 0, so the property is tested first; otherwise a lookup of 0
    // would hit records that have no id at all.
    for (const auto& child : list)
        if (child.hasProperty ("id") && (int) child["id"] == id)
            return child;
    return {};
}

/** The record of path in list, or a new detached one of type (second: whether it is new). */
std::pair<juce::ValueTree, bool> recordOfFile (juce::CriticalSection& lock, const juce::ValueTree& list,
                                               const juce::String& path, const char* type)
{
    // The lock covers the lookup alone. An existing record comes back live, while a new one
    // belongs to no list until the caller appends it, which is what the second value tells it to
    // do.
    const juce::ScopedLock sl (lock);
    auto record = childWithPath (list, path);
    return record.isValid() ? std::pair (record, false) : std::pair (juce::ValueTree (type), true);
}

/** Whole seconds of a reader's audio, truncated. */
juce::int64 wholeSecondsOf (const juce::AudioFormatReader& reader)
{
    // A sample rate of 0 would divide by zero and counts as no length. 2646000 samples at 44100 Hz
    // give 60, one sample fewer gives 59.
    return reader.sampleRate > 0.0 ? (juce::int64) ((double) reader.lengthInSamples / reader.sampleRate) : 0;
}

juce::String legalStem (const juce::File& file)
{
    // "My Loop-01.wav" becomes "MyLoop01".
    return juce::File::createLegalFileName (file.getFileNameWithoutExtension()).retainCharacters (legalNameCharacters);
}

/** Records of list grouped into sub-menus per artist, in the list's order. */
juce::PopupMenu artistMenu (const juce::ValueTree& list, int idBase, juce::Colour colour, const juce::Drawable* icon)
{
    // A sub-menu is closed whenever the artist changes from one record to the next, so the list
    // has to be sorted by artist beforehand; unsorted, one artist would appear in several
    // sub-menus.
    juce::PopupMenu result, sub;
    juce::String artist;
    auto addSub = [&]
    {
        // The menu takes ownership of the drawable it is given, so each sub-menu gets its own copy
        // and the style keeps the original.
        result.addSubMenu (artist, sub, true, icon != nullptr ? icon->createCopy() : nullptr);
        sub = {};
    };

    for (int i = 0; i < list.getNumChildren(); ++i)
    {
        const auto record = list.getChild (i);
        const auto recordArtist = record["artist"].toString();
        // On the first record sub is still empty, which keeps an empty, nameless sub-menu out of
        // the result.
        if (recordArtist != artist && sub.getNumItems() > 0)
            addSub();
        artist = recordArtist;

        juce::PopupMenu::Item item (record["title"].toString());
        // The id carries the record's position: the third record gets idBase + 2. Taking idBase
        // off again gives the list index, valid only as long as the list is not sorted or changed
        // in between.
        item.itemID = i + idBase;
        // The hue moves by a thousandth of the colour circle per record, so record 250 is a
        // quarter turn away from the first.
        item.colour = colour.withRotatedHue ((float) i / 1000.0f);
        item.isEnabled = true;
        item.isTicked = false;
        sub.addItem (item);
    }
    // The loop closes a group only when another artist follows, so the last one is still open
    // here.
    if (sub.getNumItems() > 0)
        addSub();
    return result;
}
} // namespace

//==================================================================================================
int ValueTreeSorter::compareElements (const juce::ValueTree& first, const juce::ValueTree& second) const
{
    // Returning 0 calls the two equal. An empty primary has to be caught here because an
    // Identifier cannot be made from an empty string.
    if (! first.isValid() || ! second.isValid() || primary.isEmpty() || first.getNumProperties() == 0)
        return 0;

    const juce::Identifier p (primary);
    // Natural order ignores case and compares digits as numbers, so "Take 2" comes before "Take
    // 10". The secondary key is consulted only on a tie.
    auto result = first[p].toString().compareNatural (second[p].toString(), false);
    if (result == 0 && secondary.isNotEmpty())
    {
        const juce::Identifier s (secondary);
        result = first[s].toString().compareNatural (second[s].toString(), false);
    }
    return result;
}

//==================================================================================================
juce::ValueTree LibraryManager::addAudio (juce::File& file, bool readTags)
{
    if (file.getFileNameWithoutExtension().endsWith ("_p"))
        return {};

    if (DownloadCheck::localAudioProblem (file).isNotEmpty())
        return {};

    // The reader is closed at the end of this block, before addTrack or addSample opens the file
    // again. Since the seconds are truncated, a file of 59.9 seconds is still a sample and one of
    // 60 is a track.
    juce::int64 seconds = 0;
    {
        auto audioReader = SafeMedia::checkedReader (formatManager.createReaderFor (file));
        if (audioReader == nullptr)
            return {};
        seconds = wholeSecondsOf (*audioReader);
    }
    return seconds >= 60 ? addTrack (file, readTags) : addSample (file, readTags);
}

juce::ValueTree LibraryManager::addSample (juce::File& file, bool readTags)
{
    if (! file.existsAsFile())
        return {};

    const auto path = file.getFullPathName();
    auto [record, isNew] = recordOfFile (libraryLock, samples, path, "Sample");

    {
        // These fields are written on each call, so adding a known file again resets its title and
        // artist to the file and folder names.
        const juce::ScopedLock lock (libraryLock);
        const auto stem = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
        record.setProperty ("title", stem, nullptr);
        record.setProperty ("filename", stem, nullptr);
        record.setProperty ("path", path, nullptr);
        record.setProperty ("source", path, nullptr);
        record.setProperty ("originalFile", path, nullptr);
        record.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);
    }

    // Runs after the fields above, so it fills in only what they leave open, such as name, length
    // and duration. With readTags, the file's tags then replace title and artist.
    buildBasicMetaData (record, readTags);

    const juce::ScopedLock lock (libraryLock);
    // The list gets a copy, so for a new file the returned record is detached and later changes to
    // it do not reach the library. For a known file the returned record is the library's own.
    if (isNew)
        samples.appendChild (record.createCopy(), nullptr);
    sendChangeMessage();
    return record;
}

juce::ValueTree LibraryManager::addTrack (juce::File& file, bool readTags)
{
    if (! file.existsAsFile())
        return {};

    const auto path = file.getFullPathName();
    auto [record, isNew] = recordOfFile (libraryLock, tracks, path, "Track");

    {
        // Opened just to prove that the file can be read: nothing has been written to the record
        // yet, so an unreadable file leaves the library as it was.
        auto audioReader = SafeMedia::checkedReader (formatManager.createReaderFor (file));
        if (audioReader == nullptr)
            return {};
    }

    {
        const juce::ScopedLock lock (libraryLock);
        record.setProperty ("path", path, nullptr);
        record.setProperty ("originalFile", path, nullptr);
    }
    buildBasicMetaData (record, readTags);

    const juce::ScopedLock lock (libraryLock);
    // Written after the tags, so the folder name is the artist here even with readTags. In
    // addSample the folder name comes first and a tag can replace it.
    record.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);
    if (isNew)
        tracks.appendChild (record.createCopy(), nullptr);
    return record;
}

// Completes a record from the file its path names. A relative path, a missing file or one without
// a reader leaves the record untouched, and the caller is not told.
void LibraryManager::buildBasicMetaData (juce::ValueTree& record, bool readTags)
{
    const auto path = cleanFilePath (record["path"].toString());
    if (! juce::File::isAbsolutePath (path))
        return;
    const juce::File file (path);
    if (! file.existsAsFile())
        return;

    auto audioReader = SafeMedia::checkedReader (formatManager.createReaderFor (file));
    if (audioReader == nullptr)
        return;

    const auto stem = file.getFileNameWithoutExtension();
    const auto seconds = audioReader->sampleRate > 0.0 ? (double) audioReader->lengthInSamples / audioReader->sampleRate : 0.0;

    // Taken only now, so that this method does not itself hold the lock while the file is opened.
    const juce::ScopedLock lock (libraryLock);
    // Values already in the record win, including those the service or an earlier call put there.
    auto setMissing = [&record] (const char* key, const juce::var& value)
    {
        if (! record.hasProperty (key))
            record.setProperty (key, value, nullptr);
    };
    setMissing ("filename", stem);
    setMissing ("name", stem);
    setMissing ("title", stem);
    setMissing ("source", path);
    setMissing ("length", seconds);
    setMissing ("duration", seconds);
    setMissing ("artist", file.getParentDirectory().getFileName());

    if (readTags && audioReader->metadataValues.size() > 0)
    {
        const auto& tags = audioReader->metadataValues;
        // Unlike the defaults above, these overwrite. A file whose only tag is TALB gets its stem
        // as title, "unknown" as artist and the tagged album; its empty genre is skipped, so an
        // earlier genre stays.
        const std::pair<const char*, juce::String> values[] = {
            {"title", tags.getValue ("TIT2", stem)},
            {"artist", tags.getValue ("TPE1", "unknown")},
            {"album", tags.getValue ("TALB", "unknown")},
            {"genre", tags.getValue ("genre", {})},
        };
        for (const auto& [key, value] : values)
            if (value.isNotEmpty())
                record.setProperty (key, value, nullptr);
    }

    if (readTags && record["artist"].toString().isEmpty())
        record.setProperty ("artist", "unknown", nullptr);
}

void LibraryManager::addOrUpdateClip (juce::ValueTree clip)
{
    if (! clip.isValid())
        return;

    // A clip without a path is accepted only if its preview, or failing that its download, is
    // already on disk. The parameter shares its data with the caller's tree, so the path set here
    // shows up there too.
    if (! clip.hasProperty ("path"))
    {
        const char* linkKey = clip.hasProperty ("preview_link") ? "preview_link"
                              : clip.hasProperty ("download_link") ? "download_link"
                                                                   : nullptr;
        if (linkKey != nullptr)
        {
            const auto local = getLocalFileForDownload (juce::URL (clip[linkKey].toString()));
            if (! local.existsAsFile())
                return;
            clip.setProperty ("path", local.getFullPathName(), nullptr);
        }
    }

    if (! clip.hasProperty ("path"))
        return;

    const double length = clip.getProperty ("length", 0.0);
    const auto lookup = cleanFilePath (clip["path"].toString());

    const juce::ScopedLock lock (libraryLock);
    // A clip without a length counts as 0 seconds and goes to the samples. The local variable is a
    // handle to the chosen list, so appending to it changes the library.
    auto list = length >= 60.0 ? tracks : samples;
    auto existing = childWithPath (list, lookup);
    // This replaces the whole set of properties: those the clip lacks are removed from the record,
    // while the record's children stay.
    if (existing.isValid())
        existing.copyPropertiesFrom (clip, nullptr);
    else
        list.appendChild (clip.createCopy(), nullptr);
}

void LibraryManager::addOrUpdateAsset (juce::ValueTree asset)
{
    const int id = asset.getProperty ("id", -1);
    if (id == -1)
        return;

    const juce::ScopedLock lock (libraryLock);
    // Matched by id and in the samples alone, whatever the asset's length. A new record is put
    // into the list first and filled afterwards through the same handle.
    auto record = childWithId (samples, id);
    if (! record.isValid())
    {
        record = juce::ValueTree ("sample");
        record.setProperty ("id", id, nullptr);
        samples.appendChild (record, nullptr);
    }
    record.copyPropertiesAndChildrenFrom (asset, nullptr);
}

// A miss sends a request to the service and returns an invalid tree at once, so the caller has to
// ask again later. The inner block releases the lock before that request.
juce::ValueTree LibraryManager::getAsset (int id)
{
    if (id == -1)
        return {};

    {
        const juce::ScopedLock lock (libraryLock);
        if (auto record = childWithId (samples, id); record.isValid())
            return record;
    }
    webClient.getClipInfo (id, false, false);
    return {};
}

bool LibraryManager::isClipOwned (int id)
{
    // An unknown id counts as not owned, and asking about it also triggers the request in
    // getAsset.
    const auto record = getAsset (id);
    const juce::ScopedLock lock (libraryLock);
    return record.isValid() && (bool) record.getProperty ("owned", false);
}

juce::ValueTree LibraryManager::getAssetFor (juce::File file)
{
    if (! file.existsAsFile())
        return {};

    const juce::ScopedLock lock (libraryLock);
    if (auto record = childWithPath (samples, file.getFullPathName()); record.isValid())
        return record;

    juce::ValueTree record ("clip");
    record.setProperty ("path", file.getFullPathName(), nullptr);
    record.setProperty ("artist", file.getParentDirectory().getFileName(), nullptr);
    // The record itself is appended, not a copy, so the caller holds the library's record whether
    // it was found or made here.
    samples.appendChild (record, nullptr);
    return record;
}

juce::ValueTree LibraryManager::getAssetNumber (int index)
{
    const juce::ScopedLock lock (libraryLock);
    // An index outside the list gives an invalid tree. Sorting moves records, so an index should
    // not be kept across it.
    return samples.getChild (index);
}

void LibraryManager::sortSamples()
{
    // Sorting is skipped when another thread, such as a running scan, holds the lock: the caller
    // gets the present order instead of waiting.
    const juce::ScopedTryLock lock (libraryLock);
    if (! lock.isLocked())
        return;
    ValueTreeSorter sorter{"artist", "title"};
    samples.sort (sorter, nullptr, false);
}

juce::PopupMenu LibraryManager::getSamplesMenu()
{
    sortSamples();
    const juce::ScopedLock lock (libraryLock);
    // Under any other look and feel the cast gives null and the menu is built without icons.
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    return artistMenu (samples, samplesMenuBase, juce::Colour (0xffadd8e6), style != nullptr ? &style->sineIcon : nullptr);
}

juce::PopupMenu LibraryManager::getTracksMenu()
{
    const juce::ScopedLock lock (libraryLock);
    // Sorted and read under one lock, so the item ids match the order the tracks are left in.
    ValueTreeSorter sorter{"artist", "title"};
    tracks.sort (sorter, nullptr, false);
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    return artistMenu (tracks, 0, juce::Colour (0xff20b2aa), style != nullptr ? &style->stepSeqIcon : nullptr);
}

juce::StringArray LibraryManager::getArtistList()
{
    const juce::ScopedLock lock (libraryLock);
    juce::StringArray artists;
    // Artists come in order of first appearance, differences in case count as different names, and
    // tracks without an artist share one empty entry.
    for (const auto& track : tracks)
        artists.addIfNotAlreadyThere (track["artist"].toString());
    return artists;
}

juce::ValueTree LibraryManager::getOrCreateTrackWithPath (juce::String path)
{
    path = cleanFilePath (path).replace ("file://localhost", "").replace ("file:///", "/");
    path = juce::URL::removeEscapeChars (path);

    if (juce::URL::isProbablyAWebsiteURL (path) || ! juce::File::isAbsolutePath (path) || ! juce::File (path).exists())
        return {};

    const juce::ScopedLock lock (libraryLock);
    // A path already in either list is that record: repeated calls never add it twice.
    for (const auto& list : {samples, tracks})
        if (auto record = childWithPath (list, path); record.isValid())
            return record;

    juce::ValueTree track ("Track");
    track.setProperty ("path", path, nullptr);
    track.setProperty ("artist", "unknown", nullptr);
    track.setProperty ("filename", legalStem (juce::File (path)), nullptr);
    tracks.appendChild (track, nullptr);
    return track;
}

void LibraryManager::updateTrackFileInfo (juce::ValueTree& track, juce::ValueTree& info)
{
    const auto path = track["path"].toString();
    if (! juce::File::isAbsolutePath (path) || ! juce::File (path).existsAsFile())
        return;
    const juce::File file (path);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto audioReader = SafeMedia::checkedReader (formats.createReaderFor (file));
    if (audioReader == nullptr)
        return;

    const auto milliseconds = (double) audioReader->lengthInSamples / 44.1;
    const auto legalName = legalStem (file);
    {
        const juce::ScopedLock lock (libraryLock);
        track.setProperty ("duration", milliseconds, nullptr);

        if (info.isValid())
        {
            // Every property of info is stored as text and replaces the track's value of the same
            // name, including the duration just set.
            for (int i = info.getNumProperties(); --i >= 0;)
            {
                const auto key = info.getPropertyName (i);
                track.setProperty (key, info[key].toString(), nullptr);
            }
            auto details = info.getOrCreateChildWithName ("track", nullptr);
            for (int i = details.getNumChildren(); --i >= 0;)
            {
                auto child = details.getChild (i);
                // A duration of 215 becomes 215000 before it is copied, both in the track and in
                // the info tree of the caller.
                if (child.getType().toString() == "duration")
                    child.setProperty ("value", (double) child["value"] * 1000.0, nullptr);
                // The child's type becomes the property name: an "album" child with the value
                // "Blue" sets album to "Blue". Running second, these win over the properties
                // copied above.
                track.setProperty (child.getType(), child["value"], nullptr);
            }
        }
        else if (audioReader->metadataValues.size() > 0)
        {
            const auto& tags = audioReader->metadataValues;
            track.setProperty ("filename", legalName, nullptr);
            track.setProperty ("title", tags.getValue ("TIT2", legalName), nullptr);
            track.setProperty ("artist", tags.getValue ("TPE1", "unknown"), nullptr);
            track.setProperty ("album", tags.getValue ("TALB", "unknown"), nullptr);
            track.setProperty ("duration", milliseconds, nullptr);
        }
    }
    sendChangeMessage();
}
