#include "web/JsonToJuce.h"

#include "shared/globals.h"

#include <vector>

JsonToJuceReader::JsonToJuceReader()
    : juce::Thread ("json reader thread")
{
}

JsonToJuceReader::~JsonToJuceReader()
{
    stopThread (10000);
}

namespace
{
/** Walks JSON text as the parser reads it, skipping the insides of strings (quoted either way, with
    escapes), and hands every other character to visit with the text after it; stops where visit
    returns false. */
template <typename Visit>
void walkOutsideStrings (const juce::String& text, Visit&& visit)
{
    bool inString = false;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (inString)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;
                p.getAndAdvance();
            }
            else if (c == quote)
            {
                inString = false;
            }
        }
        else if (c == '"' || c == '\'')
        {
            inString = true;
            quote = c;
        }
        else if (! visit (c, p))
        {
            return;
        }
    }
}
} // namespace

int JsonToJuceReader::nestingDepthOf (const juce::String& text)
{
    int depth = 0, deepest = 0;
    bool unreadableMinus = false;

    walkOutsideStrings (text, [&] (juce::juce_wchar c, juce::CharPointer_UTF8 after) {
        if (c == '-')
        {
            // The parser takes whatever follows a minus (after white space) as a number's first digit:
            // a quote there would start no string for it (so brackets this count skips would nest),
            // and the end of the text there makes it read past that end. Valid JSON has a digit.
            if (! juce::CharacterFunctions::isDigit (*after.findEndOfWhitespace()))
                unreadableMinus = true;
        }
        else if (c == '{' || c == '[')
        {
            deepest = juce::jmax (deepest, ++depth);
        }
        else if (c == '}' || c == ']')
        {
            depth = juce::jmax (0, depth - 1);
        }
        return ! unreadableMinus;
    });

    return unreadableMinus ? std::numeric_limits<int>::max() : deepest;
}

int JsonToJuceReader::mostMembersOfOneObject (const juce::String& text)
{
    // One count per open object or array (arrays count nothing): a member is the colon after its name.
    std::vector<int> open;
    int most = 0;

    walkOutsideStrings (text, [&] (juce::juce_wchar c, juce::CharPointer_UTF8) {
        if (c == '{')
            open.push_back (0);
        else if (c == '[')
            open.push_back (-1);
        else if ((c == '}' || c == ']') && ! open.empty())
            open.pop_back();
        else if (c == ':' && ! open.empty() && open.back() >= 0)
            most = juce::jmax (most, ++open.back());
        return true;
    });

    return most;
}

juce::Result JsonToJuceReader::parseJson (const juce::String& text, juce::var& result)
{
    result = juce::var();

    // juce::JSON::parse recurses once per level: refuse hostile nesting before it sees the text.
    // The count agrees with the parser wherever the parser gets to; it may only count more.
    if (nestingDepthOf (text) > maxDepth + 1)
        return juce::Result::fail ("JSON nested too deeply");
    // Each member the parser adds to an object is looked for among those before it, and so is each
    // property of the tree it becomes: an object of a hundred thousand members costs a minute.
    if (mostMembersOfOneObject (text) > maxMembersInOneObject)
        return juce::Result::fail ("a JSON object with too many members");

    const auto parsed = juce::JSON::parse (text, result);
    if (parsed.failed())
        result = juce::var();
    return parsed;
}

namespace
{
/** True when no array in value (down to the converted depth) holds more plain values than the
    converter takes; the walk is at most maxDepth deep, as the parse was. */
bool arraysWithinLimit (const juce::var& value, int depth)
{
    if (depth > JsonToJuceReader::maxDepth)
        return true;
    if (const auto* elements = value.getArray())
    {
        int plain = 0;
        for (const auto& element : *elements)
        {
            if (element.isArray() || element.getDynamicObject() != nullptr)
            {
                if (! arraysWithinLimit (element, depth + 1))
                    return false;
            }
            else if (++plain > JsonToJuceReader::maxValuesInOneArray)
                return false;
        }
    }
    else if (auto* object = value.getDynamicObject())
    {
        for (const auto& member : object->getProperties())
            if (! arraysWithinLimit (member.value, depth + 1))
                return false;
    }
    return true;
}
} // namespace

bool JsonToJuceReader::ReadJsonSynchronous (juce::String text, juce::ValueTree& tree)
{
    targetTree = tree;

    if (parseJson (text, parsedJson).failed())
        return false;

    if (! arraysWithinLimit (parsedJson, 0))
    {
        parsedJson = juce::var();
        return false;
    }

    return ReadObject (parsedJson, tree, 0);
}

bool JsonToJuceReader::ReadObject (juce::var value, juce::ValueTree& tree, unsigned short depth)
{
    if (depth > maxDepth)
        return false;

    if (value.isArray())
        return ReadArray (value, tree, depth);

    auto* object = value.getDynamicObject();
    if (object == nullptr || value.isMethod())
        return false;

    const auto& members = object->getProperties();
    for (int i = members.size(); --i >= 0;)
    {
        const auto name = members.getName (i);
        const auto& member = members.getValueAt (i);

        const bool isContainer = member.isArray() || member.getDynamicObject() != nullptr;
        if (isContainer && depth >= maxDepth)
            continue;

        if (member.isArray())
        {
            auto child = AddChildToTree (name, tree);
            ReadArray (member, child, (unsigned short) (depth + 1));
        }
        else if (member.getDynamicObject() != nullptr)
        {
            auto child = AddChildToTree (name, tree);
            ReadObject (member, child, (unsigned short) (depth + 1));
        }
        else
        {
            tree.setProperty (name, member, nullptr);
        }
    }

    return true;
}

bool JsonToJuceReader::ReadArray (juce::var value, juce::ValueTree& tree, unsigned short depth)
{
    if (depth > maxDepth)
        return false;

    if (const auto* elements = value.getArray())
    {
        for (int i = 0; i < elements->size(); ++i)
        {
            const auto& element = elements->getReference (i);

            const bool isContainer = element.isArray() || element.getDynamicObject() != nullptr;
            if (isContainer && depth >= maxDepth)
                continue;

            if (element.isArray())
            {
                auto child = AddChildToTree ("array", tree);
                ReadArray (element, child, (unsigned short) (depth + 1));
            }
            else if (element.getDynamicObject() != nullptr)
            {
                auto child = AddChildToTree ("object", tree);
                ReadObject (element, child, (unsigned short) (depth + 1));
            }
            else
            {
                AddPropertyToTree (juce::String (i), element, tree);
            }
        }
    }

    return true;
}

juce::ValueTree JsonToJuceReader::AddChildToTree (juce::Identifier type, juce::ValueTree& tree)
{
    juce::ValueTree child (type);
    tree.appendChild (child, nullptr);
    return child;
}

void JsonToJuceReader::AddPropertyToTree (juce::String name, juce::var value, juce::ValueTree& tree)
{
    if (name.isNotEmpty())
        tree.setProperty (name, value.toString(), nullptr);
}

void JsonToJuceReader::run()
{
    const auto json = parsedJson;

    if (treeLock != nullptr)
    {
        const juce::ScopedLock sl (*treeLock);
        ReadObject (json, targetTree, 0);
    }
    else
    {
        ReadObject (json, targetTree, 0);
    }
}

void JsonToJuceReader::saveToFile()
{
    // The names come from the service: they may only ever name a file inside the folder.
    const auto folder = userRootFolder.get().getChildFile ("TrackData");
    if (!folder.isDirectory() && !folder.createDirectory())
        return;

    if (!targetTree.hasProperty ("artist") || !targetTree.hasProperty ("filename"))
        return;

    const auto name =
        juce::File::createLegalFileName (targetTree["artist"].toString() + "_" + targetTree["filename"].toString());
    if (name.isEmpty() || name == "." || name == "..")
        return;

    const auto file = folder.getChildFile (name);
    if (file.getParentDirectory() != folder)
        return;

    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (out.failedToOpen())
            return;
        targetTree.writeToStream (out);
        out.flush();
        if (out.getStatus().failed())
            return;
    }

    if (!temporary.overwriteTargetFileWithTemporary())
        return;

    path = targetTree["path"].toString();
    sendChangeMessage();
}
