// What outside XML, and JUCE's binary value trees, may ask of their parsers: the nesting check
// counts exactly what juce::XmlDocument recurses into, refuses what it would expand or read past,
// and the binary check walks the bytes exactly as juce::ValueTree::readFromStream reads them.

#include <gtest/gtest.h>

#include <cstring>

#include "shared/SafeFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <random>

namespace
{
/** Levels of elements (text nodes not counted): the root alone is 1. */
int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = juce::jmax (deepest, depthOf (*child));
    return 1 + deepest;
}

juce::String repeated (const char* text, int times) { return juce::String::repeatedString (text, times); }

struct XmlCase
{
    const char* name;
    juce::String text;
    int maxDepth;
    bool passes;
};
} // namespace

// Text holding the bytes as they came, as text read from a file or a state does (made from a
// terminated string, JUCE would re-encode a broken character).
juce::String rawBytes (const char* bytes)
{
    return juce::String::fromUTF8 (bytes, (int) std::strlen (bytes));
}

TEST (SafeFilesXml, NestingIsCountedAsTheParserReadsItAndWhatItWouldExpandIsRefused)
{
    const XmlCase cases[] = {
        { "a preset", R"(<?xml version="1.0"?><Preset name="a" state="00 01"><asset id="2"/></Preset>)", 2, true },
        { "a preset, one level short", R"(<Preset name="a"><asset id="2"/></Preset>)", 1, false },
        { "forty thousand levels", "<QuintaraSynth numOfMods=\"4\">" + repeated ("<a>", 40000), 200, false },
        // "/>" after the '>' of a tag is text to the parser: every "<b>" opens a level.
        { "open tags followed by \"/>\"", repeated ("<b>/>", 200000) + repeated ("</b>", 200000), 16, false },
        { "tags inside attributes, comments and CDATA",
          R"(<r x="<a><a><a>" y='&lt;b&gt;'><!-- <a><a><a> --><![CDATA[<a><a><a>]]><?pi <a><a>?></r>)", 1, true },
        // "< " has no tag name: the parser ends p there and reads the rest as r's children.
        { "a missing tag name ends the parent", "<r><p>< " + repeated ("<a>", 30) + repeated ("</a>", 30) + "</r>", 31, true },
        { "and reading goes on in the grandparent", "<r><p>< " + repeated ("<a>", 30) + repeated ("</a>", 30) + "</r>", 30, false },
        // The parser returns a document cut short as if it were whole, without what was cut off.
        { "cut after an attribute of the root", R"(<r a="1" b="2")", 16, false },
        { "cut inside the root's closing tag", "<r><a/></r", 16, false },
        { "cut inside a child's closing tag", "<r><a><b c=\"1\"/></a", 16, false },
        { "cut between children", "<r><a/>", 16, false },
        { "whole, with text after the root", "<r><a/></r> trailing", 16, true },
        { "an entity the parser would parse as elements", "<r>&<a><a><a><a>;</r>", 3, false },
        { "an unknown named entity", "<r>&nbsp;</r>", 16, false },
        { "a document type (its entities expand, and may name each other)",
          R"(<!DOCTYPE r [<!ENTITY e "<a/>">]><r>&e;</r>)", 16, false },
        { "a hexadecimal reference cut at the end (the parser reads past the text)", "<r>&#x", 16, false },
        { "character references", "<r a=\"&#65;&#x42;&amp;\">&#10;&quot;&apos;&lt;&gt;</r>", 1, true },
        { "a reference to character zero", "<r>&#0;</r>", 1, false },
        { "4096 attributes", "<r" + [] { juce::String s; for (int i = 0; i < 4096; ++i) s << " a" << i << "=\"\""; return s; }() + "/>", 1, true },
        // The parser steps over a malformed character by its lead byte alone, past the text's end.
        { "a close tag holding a broken UTF-8 character at the end", rawBytes ("<a></\xf0>"), 16, false },
        { "a broken UTF-8 character in text", rawBytes ("<r>\xe2\x28</r>"), 16, false },
        { "well-formed UTF-8", rawBytes ("<r n=\"\xc3\xa9\">\xe2\x82\xac</r>"), 1, true },
        { "4097 attributes", "<r" + [] { juce::String s; for (int i = 0; i < 4097; ++i) s << " a" << i << "=\"\""; return s; }() + "/>", 1, false },
    };

    EXPECT_NE (SafeFiles::parseXml (cases[0].text, 2), nullptr);
    for (const auto& c : cases)
    {
        const auto result = SafeFiles::checkXml (c.text, c.maxDepth);
        EXPECT_EQ (result.wasOk(), c.passes) << c.name << ": " << result.getErrorMessage();
        if (! c.passes)
        {
            EXPECT_TRUE (result.getErrorMessage().isNotEmpty()) << c.name;
            EXPECT_EQ (SafeFiles::parseXml (c.text, c.maxDepth), nullptr) << c.name;
        }
        else if (const auto xml = SafeFiles::parseXml (c.text, c.maxDepth)) // a damaged one may pass and not parse
        {
            EXPECT_LE (depthOf (*xml), c.maxDepth) << c.name;
        }
    }
}

// Random small documents, and random damage to them: whenever the parser builds a document, the
// least limit the check lets through is exactly that document's depth.
TEST (SafeFilesXml, TheLeastLimitThatPassesIsTheDepthOfWhatTheParserBuilds)
{
    std::mt19937 random (61);
    auto below = [&] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); };

    std::function<void (juce::XmlElement&, int)> grow = [&] (juce::XmlElement& e, int levels) {
        for (int i = below (3); --i >= 0;)
            e.setAttribute ("a" + juce::String (i), juce::String::repeatedString ("<&\">'/", below (3)));
        if (levels == 0)
            return;
        for (int i = 1 + below (3); --i >= 0;)
        {
            if (below (4) == 0)
                e.addTextElement ("t<&>/" + juce::String (i));
            grow (*e.createNewChildElement ("c" + juce::String (below (5))), below (levels));
        }
    };

    const juce::String pieces[] = { "<", ">", "/>", "</", "<b>", "</b>", "<!--", "-->", "<![CDATA[", "]]>", "\"", "'",
                                    "&amp;", "&", ";", "=", " ", "<?", "?>", "x", "<c a='1'>" };
    int parsedCount = 0;
    for (int round = 0; round < 3000; ++round)
    {
        juce::XmlElement root ("r");
        grow (root, 1 + below (12));
        auto text = root.toString (juce::XmlElement::TextFormat().withoutHeader());

        // Damage: pieces put in or taken out, or a cut.
        for (int k = below (4); --k >= 0;)
        {
            const auto at = below (text.length() + 1);
            switch (below (3))
            {
                case 0: text = text.substring (0, at) + pieces[below ((int) std::size (pieces))] + text.substring (at); break;
                case 1: text = text.substring (0, at) + text.substring (at + 1 + below (6)); break;
                default: text = text.substring (0, juce::jmax (at, text.length() / 2)); break;
            }
        }

        if (SafeFiles::checkXml (text, 1000).failed())
            continue;
        const auto xml = juce::XmlDocument::parse (text);
        if (xml == nullptr)
            continue;
        ++parsedCount;
        const auto depth = depthOf (*xml);
        EXPECT_TRUE (SafeFiles::checkXml (text, depth).wasOk()) << text;
        EXPECT_TRUE (SafeFiles::checkXml (text, depth - 1).failed()) << text;
    }
    EXPECT_GT (parsedCount, 1000);
}

TEST (SafeFilesXml, TheXmlFormOfAStateIsReadThroughTheSameCheck)
{
    juce::MemoryBlock blob;
    juce::XmlElement state ("QuintaraSynth");
    state.setAttribute ("numOfMods", 4);
    state.createNewChildElement ("mod0");
    juce::AudioProcessor::copyXmlToBinary (state, blob);

    EXPECT_TRUE (SafeFiles::isXmlStateForm (blob.getData(), blob.getSize()));
    auto read = SafeFiles::parseXmlStateForm (blob.getData(), blob.getSize(), 2);
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->isEquivalentTo (&state, false));
    EXPECT_EQ (SafeFiles::parseXmlStateForm (blob.getData(), blob.getSize(), 1), nullptr);

    const auto text = "<QuintaraSynth numOfMods=\"4\">" + repeated ("<a>", 40000);
    juce::MemoryOutputStream deep;
    deep.writeInt (0x21324356);
    deep.writeInt ((int) text.getNumBytesAsUTF8());
    deep << text;
    EXPECT_EQ (SafeFiles::parseXmlStateForm (deep.getData(), deep.getDataSize(), SafeFiles::maxTreeDepth), nullptr);

    // Fewer bytes than the form says its text has: cut short, whatever the parser would make of it.
    EXPECT_NE (SafeFiles::parseXmlStateForm (blob.getData(), blob.getSize() - 1, 2), nullptr); // its closing zero
    EXPECT_EQ (SafeFiles::parseXmlStateForm (blob.getData(), blob.getSize() - 2, 2), nullptr);

    const juce::uint8 valueTree[] = { 'r', 0, 0, 0 };
    EXPECT_FALSE (SafeFiles::isXmlStateForm (valueTree, sizeof (valueTree)));
}

// juce::var::readFromStream reads a number or an array by its own size, whatever length the stream
// gives: a length that disagrees would have the reader read counts the check never saw.
TEST (SafeFilesXml, AValueTakesExactlyTheBytesItsLengthGivesAndATreeAtMostItsPropertyLimit)
{
    // A tree "r" with one property "p" whose value is these bytes (its length first, compressed).
    auto treeWithValue = [] (std::initializer_list<juce::uint8> value) {
        juce::MemoryOutputStream out;
        out.writeString ("r");
        out.writeCompressedInt (1);
        out.writeString ("p");
        for (auto b : value)
            out.writeByte ((char) b);
        out.writeCompressedInt (0); // no children
        return out.getMemoryBlock();
    };

    const auto good = treeWithValue ({ 1, 5, 1, 1, 0, 0, 0 });
    EXPECT_EQ ((int) SafeFiles::readValueTree (good.getData(), good.getSize())["p"], 1);

    // An int whose length says one byte: the reader takes four more, out of what follows.
    const auto shortInt = treeWithValue ({ 1, 1, 1, 0, 0, 0, 0 });
    EXPECT_FALSE (SafeFiles::readValueTree (shortInt.getData(), shortInt.getSize()).isValid());
    // An int whose length says more than it takes: the reader reads the rest as what comes next,
    // here a count of two billion children, which it allocates room for.
    const auto longInt = treeWithValue ({ 1, 10, 1, 1, 0, 0, 0, 4, 0xff, 0xff, 0xff, 0x7f });
    EXPECT_FALSE (SafeFiles::readValueTree (longInt.getData(), longInt.getSize()).isValid());
    // An array whose length leaves out its elements.
    const auto shortArray = treeWithValue ({ 1, 3, 7, 1, 1, 1, 5, 1, 1, 0, 0, 0 });
    EXPECT_FALSE (SafeFiles::readValueTree (shortArray.getData(), shortArray.getSize()).isValid());

    for (const auto count : { SafeFiles::maxTreeProperties, SafeFiles::maxTreeProperties + 1 })
    {
        juce::ValueTree wide ("r");
        for (int i = 0; i < count; ++i)
            wide.setProperty ("p" + juce::String (i), i, nullptr);
        juce::MemoryOutputStream out;
        wide.writeToStream (out);
        EXPECT_EQ (SafeFiles::readValueTree (out.getData(), out.getDataSize()).isValid(), count <= SafeFiles::maxTreeProperties);
    }
}
