#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** Turns JSON text into a juce::ValueTree, so that replies of the web service can be read with the
    value-tree calls used everywhere else.

    Mapping: members of an object become properties (scalars, keeping their JSON type) or children
    named after the member (objects and arrays), walked from the last member to the first; elements
    of an array keep their order and become children "object" or "array", or string properties named
    by their index ("0", "1", ...).

    Replies come from the network, so nesting is limited to maxDepth levels: deeper text is refused
    before it is parsed (the parser itself recurses), and deeper values are never converted. */
class JsonToJuceReader : public juce::Thread, public juce::ChangeBroadcaster
{
public:
    /** Deepest level converted; the top-level object or array is level 0. */
    static constexpr unsigned short maxDepth = 64;
    /** Most plain values one array may hold: each becomes a property of one tree, and a tree finds
        a property by walking its list, so a reply of a hundred thousand numbers in one array would
        cost seconds to convert and to write out. No reply of the store comes near it. */
    static constexpr int maxValuesInOneArray = 4096;
    /** Most members one object may hold, for the same reason (JSON's own parser finds each member it
        adds by walking the ones before, too). */
    static constexpr int maxMembersInOneObject = 4096;

    JsonToJuceReader();
    ~JsonToJuceReader() override;

    /** Parses text and, when it holds a JSON object or array, adds its content to tree (which is not
        cleared first). Returns false, adding nothing, for text that is not such JSON. */
    bool ReadJsonSynchronous (juce::String text, juce::ValueTree& tree);

    /** Converts an object (or an array) into tree; false, adding nothing, for any other value or
        below maxDepth. */
    bool ReadObject (juce::var value, juce::ValueTree& tree, unsigned short depth);

    /** Converts the elements of an array into tree. */
    bool ReadArray (juce::var value, juce::ValueTree& tree, unsigned short depth);

    /** Appends a new empty child of the given type at the end of tree and returns it. */
    juce::ValueTree AddChildToTree (juce::Identifier type, juce::ValueTree& tree);

    /** Sets property name of tree to the text of value. */
    void AddPropertyToTree (juce::String name, juce::var value, juce::ValueTree& tree);

    /** Converts the last parsed value into targetTree, holding treeLock when it is set. */
    void run() override;

    /** Writes targetTree into the folder "TrackData" of the per-user root, named after its "artist"
        and "filename" properties; sets path to its "path" property and sends a change message. */
    void saveToFile();

    /** The nesting depth of the arrays and objects in text (0 for none), counted without parsing;
        the largest int for text with a minus sign not followed by a digit outside a string, which
        juce::JSON::parse reads differently from this count (or past the end of the text). */
    static int nestingDepthOf (const juce::String& text);

    /** The most members any one object in text has, counted without parsing (as nestingDepthOf
        counts: strings skipped, in one walk). */
    static int mostMembersOfOneObject (const juce::String& text);

    /** juce::JSON::parse for text from outside: text nested deeper than the converter reads
        (maxDepth + 1 levels of arrays and objects) or with an object of more than
        maxMembersInOneObject members fails before it is parsed, so hostile nesting can
        never exhaust the stack of the recursive parser. Every JSON the web client reads passes here. */
    static juce::Result parseJson (const juce::String& text, juce::var& result);

    juce::CriticalSection* treeLock = nullptr;
    juce::ValueTree targetTree;
    juce::String path;
    juce::var parsedJson;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonToJuceReader)
};
