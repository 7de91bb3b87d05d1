#include "web/ProperName.h"

#include <vector>

juce::String toProperName (const juce::String& text)
{
    using CF = juce::CharacterFunctions;
    const auto isSeparator = [] (juce::juce_wchar c) { return c == '_' || CF::isWhitespace (c); };

    // Walked once with a pointer and built in a plain array: indexing a UTF-8 string, asking it for its
    // last character or appending to it one character at a time each walk the whole string, which made
    // a long name (one in a hostile state or preset) cost time in the square of its length.
    std::vector<juce::juce_wchar> result;
    result.reserve ((size_t) text.length() * 2 + 1);

    juce::juce_wchar previous = 0;
    bool first = true;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); first = false)
    {
        const auto c = p.getAndAdvance();
        const bool afterSeparator = ! first && isSeparator (previous);
        previous = c;

        auto last = result.empty() ? juce::juce_wchar (0) : result.back();
        if (CF::isUpperCase (c) && CF::isLowerCase (last))
        {
            result.push_back (' ');
            last = ' ';
        }

        if (isSeparator (c))
            continue;

        if (first)
        {
            result.push_back (CF::toUpperCase (c));
        }
        else if (afterSeparator)
        {
            if (! CF::isWhitespace (last))
                result.push_back (' ');
            result.push_back (CF::toUpperCase (c));
        }
        else
        {
            result.push_back (c);
        }
    }

    result.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (result.data()));
}
