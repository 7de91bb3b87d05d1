#include <gtest/gtest.h>

#include "shared/globals.h"
#include "support/LoadFreeClock.h"
#include "web/JsonToJuce.h"

namespace
{
juce::ValueTree convert (const juce::String& json, bool expectSuccess = true)
{
    juce::ValueTree tree ("response");
    EXPECT_EQ (JsonToJuceReader().ReadJsonSynchronous (json, tree), expectSuccess) << json;
    return tree;
}

juce::StringArray propertyNames (const juce::ValueTree& tree)
{
    juce::StringArray names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.add (tree.getPropertyName (i).toString());
    return names;
}

juce::StringArray childTypes (const juce::ValueTree& tree)
{
    juce::StringArray types;
    for (const auto& child : tree)
        types.add (child.getType().toString());
    return types;
}

TEST (JsonToJuce, ObjectMembersAppearInReverseOrderKeepingTheirTypes)
{
    const auto tree = convert (R"({"a": 1, "b": "x"})");
    EXPECT_EQ (propertyNames (tree), juce::StringArray ({"b", "a"}));
    EXPECT_TRUE (tree["b"].isString());
    EXPECT_EQ (tree["b"].toString(), "x");
    EXPECT_TRUE (tree["a"].isInt());
    EXPECT_EQ ((int) tree["a"], 1);

    const auto empties = convert (R"({"x": {}, "y": []})");
    EXPECT_EQ (childTypes (empties), juce::StringArray ({"y", "x"}));
    EXPECT_EQ (empties.getChild (0).getNumChildren() + empties.getChild (0).getNumProperties(), 0);

    const auto numbers = convert (R"({"big": 12345678901, "f": 1.5, "t": true, "n": null})");
    EXPECT_TRUE (numbers["big"].isInt64());
    EXPECT_EQ ((juce::int64) numbers["big"], 12345678901LL);
    EXPECT_TRUE (numbers["f"].isDouble());
    EXPECT_TRUE (numbers["t"].isBool());
    EXPECT_TRUE (numbers.hasProperty ("n"));
    EXPECT_TRUE (numbers["n"].isVoid());
}

TEST (JsonToJuce, ArraysBecomeChildrenWithScalarsAsIndexedTextProperties)
{
    const auto tree = convert (R"({"list": [1, "two", {"k": true}]})");
    ASSERT_EQ (childTypes (tree), juce::StringArray ({"list"}));
    const auto list = tree.getChild (0);
    EXPECT_EQ (propertyNames (list), juce::StringArray ({"0", "1"}));
    EXPECT_TRUE (list["0"].isString());
    EXPECT_EQ (list["0"].toString(), "1");
    EXPECT_EQ (list["1"].toString(), "two");
    ASSERT_EQ (childTypes (list), juce::StringArray ({"object"}));
    EXPECT_TRUE (list.getChild (0)["k"].isBool());

    // A top-level array fills the given tree itself.
    const auto top = convert (R"([[1, 2], {"k": 0}])");
    EXPECT_EQ (top.getType().toString(), "response");
    ASSERT_EQ (childTypes (top), juce::StringArray ({"array", "object"}));
    EXPECT_EQ (top.getChild (0)["0"].toString(), "1");
    EXPECT_EQ (top.getChild (0)["1"].toString(), "2");
    EXPECT_TRUE (top.getChild (1)["k"].isInt());

    const auto scalars = convert (R"([null, true, false])");
    EXPECT_EQ (scalars["0"].toString(), "");
    EXPECT_EQ (scalars["1"].toString(), "1");
    EXPECT_EQ (scalars["2"].toString(), "0");
}

TEST (JsonToJuce, AddsToTheTreeWithoutClearingIt)
{
    juce::ValueTree tree ("response");
    tree.setProperty ("kept", 7, nullptr);
    JsonToJuceReader().ReadJsonSynchronous (R"({"added": 1})", tree);
    EXPECT_EQ ((int) tree["kept"], 7);
    EXPECT_EQ ((int) tree["added"], 1);
}

TEST (JsonToJuce, MalformedAndHostileTextAddsNothing)
{
    const juce::String deep = juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000);
    const juce::String deepObject =
        juce::String::repeatedString ("{\"a\":", 100000) + "1" + juce::String::repeatedString ("}", 100000);

    // A hundred thousand numbers in one array (each would become a property of one tree).
    const juce::String longArray = "{\"a\": [" + juce::String::repeatedString ("2, ", 100000) + "2]}";

    for (const auto& text : {longArray, juce::String(), juce::String ("<html>Service unavailable</html>"),
                             juce::String ("{\"a\": "), juce::String ("42"), juce::String ("\"text\""),
                             juce::String ("{\"\": 1}"), deep, deepObject, juce::String ("[[[[")})
    {
        const auto tree = convert (text, false);
        EXPECT_EQ (tree.getNumProperties() + tree.getNumChildren(), 0);
    }

    const auto atTheLimit = convert ("{\"a\": [" + juce::String::repeatedString ("2, ", 4095) + "2]}");
    EXPECT_EQ (atTheLimit.getChildWithName ("a").getNumProperties(), JsonToJuceReader::maxValuesInOneArray);
}

TEST (JsonToJuce, NestingIsLimited)
{
    const auto nested = [] (int levels)
    {
        return juce::String::repeatedString ("{\"c\":", levels - 1) + "{}" +
               juce::String::repeatedString ("}", levels - 1);
    };

    // maxDepth + 1 levels of text: the top level is depth 0, the innermost maxDepth.
    auto tree = convert (nested (JsonToJuceReader::maxDepth + 1));
    int depth = 0;
    for (auto t = tree; t.getNumChildren() > 0; t = t.getChild (0))
        ++depth;
    EXPECT_EQ (depth, JsonToJuceReader::maxDepth);

    convert (nested (JsonToJuceReader::maxDepth + 2), false);

    // Values built in code are cut at the same depth.
    juce::var value (new juce::DynamicObject());
    auto innermost = value;
    for (int i = 0; i < JsonToJuceReader::maxDepth + 10; ++i)
    {
        juce::var child (new juce::DynamicObject());
        innermost.getDynamicObject()->setProperty ("c", child);
        innermost = child;
    }
    juce::ValueTree cut ("response");
    EXPECT_TRUE (JsonToJuceReader().ReadObject (value, cut, 0));
    depth = 0;
    for (auto t = cut; t.getNumChildren() > 0; t = t.getChild (0))
        ++depth;
    EXPECT_EQ (depth, JsonToJuceReader::maxDepth);

    EXPECT_FALSE (JsonToJuceReader().ReadObject (juce::var (3), cut, 0));
}

TEST (JsonToJuce, NestingCountIgnoresBracketsInStrings)
{
    EXPECT_EQ (JsonToJuceReader::nestingDepthOf (R"({"a": "[[[{{{", "b": [1, "\"]"]})"), 2);
    EXPECT_EQ (JsonToJuceReader::nestingDepthOf ("plain"), 0);
    EXPECT_EQ (JsonToJuceReader::nestingDepthOf (R"({"a": -12, "b": [- 3.5e-2, "-x"]})"), 2);
}

// The parser takes whatever follows a minus as a digit: a quote there starts no string for it, so
// brackets that a count skipping strings passes over nest (found by the reply fuzz target), and a
// reply cut off after a minus makes it read past the end of the text.
TEST (JsonToJuce, AMinusNotFollowedByADigitIsRefusedBeforeTheParserSeesIt)
{
    const auto deep = "[-\"," + juce::String::repeatedString ("[", 100000) + "\"]";
    const juce::String cases[] = { deep, "{\"price\": -", "[1, -  ", "[-'", "{\"a\": -\"1\"}" };
    for (const auto& text : cases)
    {
        juce::var parsed (7);
        EXPECT_TRUE (JsonToJuceReader::parseJson (text, parsed).failed()) << text.substring (0, 20);
        EXPECT_TRUE (parsed.isVoid());

        juce::ValueTree tree ("response");
        EXPECT_FALSE (JsonToJuceReader().ReadJsonSynchronous (text, tree));
        EXPECT_EQ (tree.getNumChildren() + tree.getNumProperties(), 0);
    }
}

TEST (JsonToJuce, SavedTrackDataStaysInsideItsFolder)
{
    const auto folder = userRootFolder.get().getChildFile ("TrackData");
    JsonToJuceReader reader;
    juce::ValueTree tree ("response");
    reader.ReadJsonSynchronous (R"({"artist": "../../evil", "filename": "/etc/x", "path": "p"})", tree);
    reader.saveToFile();

    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 1);
    EXPECT_FALSE (files[0].getFileName().containsChar ('/'));
    EXPECT_EQ (reader.path, "p");

    juce::FileInputStream in (files[0]);
    const auto saved = juce::ValueTree::readFromStream (in);
    EXPECT_EQ (saved["artist"].toString(), "../../evil");
    EXPECT_FALSE (userRootFolder.get().getParentDirectory().getChildFile ("evil_").exists());
    folder.deleteRecursively();
}
} // namespace

// Each member JSON's parser adds to an object, and each property the tree gets, is found by a walk
// through those before it: a reply of many members is refused before it is parsed, at a cost in
// proportion to its length, and one at the limit converts whole.
TEST (JsonToJuce, AnObjectOfMoreMembersThanATreeTakesIsRefusedBeforeParsing)
{
    const auto object = [] (int members) {
        juce::MemoryOutputStream text;
        text << "{";
        for (int i = 0; i < members; ++i)
            text << (i > 0 ? "," : "") << "\"k" << i << "\":" << i;
        text << "}";
        return text.toString();
    };

    const auto atTheLimit = convert (object (JsonToJuceReader::maxMembersInOneObject));
    EXPECT_EQ (atTheLimit.getNumProperties(), JsonToJuceReader::maxMembersInOneObject);
    convert (object (JsonToJuceReader::maxMembersInOneObject + 1), false);
    convert ("[1, " + object (JsonToJuceReader::maxMembersInOneObject + 1) + "]", false);

    const auto huge = object (400000);
    // Processor time, which a busy machine does not stretch: parsed, it took minutes.
    const auto start = quintara::test::processorTimeMs();
    juce::var parsed;
    EXPECT_TRUE (JsonToJuceReader::parseJson (huge, parsed).failed());
    EXPECT_LT (quintara::test::processorTimeMs() - start, 2000.0);

    // Colons in strings and in nested objects are not members of the outer one.
    EXPECT_EQ (JsonToJuceReader::mostMembersOfOneObject (R"({"a": "x:y:z", "b": {"c": 1, "d": 2, "e": 3}})"), 3);
    EXPECT_EQ (JsonToJuceReader::mostMembersOfOneObject (R"([{"a": 1}, {"b": 2, "c": ["x:", {"y": 1}]}])"), 2);
    EXPECT_EQ (JsonToJuceReader::mostMembersOfOneObject ("[1, 2]"), 0);
}
