#include "web/ProperName.h"

juce::String toProperName (const juce::String& text)
{
    const auto isSeparator = [] (juce::juce_wchar c) { return c == '_' || juce::CharacterFunctions::isWhitespace (c); };

    juce::String result;
    const int length = text.length();

    for (int i = 0; i < length; ++i)
    {
        const auto c = text[i];
        auto last = result.getLastCharacter();

        if (juce::CharacterFunctions::isUpperCase (c) && juce::CharacterFunctions::isLowerCase (last))
        {
            result << ' ';
            last = ' ';
        }

        if (isSeparator (c))
            continue;

        if (i == 0)
        {
            result << juce::String::charToString (c).toUpperCase();
        }
        else if (isSeparator (text[i - 1]))
        {
            if (!juce::CharacterFunctions::isWhitespace (last))
                result << ' ';
            result << juce::String::charToString (c).toUpperCase();
        }
        else
        {
            result << juce::String::charToString (c);
        }
    }

    return result;
}
