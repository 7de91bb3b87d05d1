/*
 * Builds request URLs from user data and records, and turns raw replies into ValueTrees once they
 * are seen to belong to their request. readRecord and checkedReply both parse through readObject
 * and then let answersRequest compare echoed properties with the form fields sent; the first
 * returns a tree, the second the raw reply with its code changed on a mismatch. No state is kept
 * here: user data is fetched from API_Adaptor on each call.
 */
#include "web/EndpointSupport.h"

#include "shared/globals.h"
#include "shared/MySharedData.h"
#include "ui/DisplayWindow.h"
#include "web/JsonToJuce.h"

namespace EndpointSupport
{
namespace
{
// Tests the characters, not the grammar: "-1.5" passes, while "e" fails for want of a digit.
bool isNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789.-+eE") && text.containsAnyOf ("0123456789");
}

bool sameValue (juce::String a, juce::String b)
{
    a = a.trim();
    b = b.trim();
    // Numbers are compared by value, so "5" matches "5.0"; if either side is not a number, the
    // texts are compared without regard to case.
    if (isNumber (a) && isNumber (b))
        return a.getDoubleValue() == b.getDoubleValue();
    return a.equalsIgnoreCase (b);
}

/** The value of a form field of url, or nothing when url has no such field. */
bool findFormField (const juce::URL& url, const char* name, juce::String& value)
{
    const auto index = url.getParameterNames().indexOf (name);
    if (index < 0)
        return false;
    // Names and values are parallel arrays, so the index found in one serves the other.
    value = url.getParameterValues()[index];
    return true;
}

bool parseObject (const juce::String& text, juce::var& parsed)
{
    // Valid JSON that is an array or a bare value is refused too.
    return JsonToJuceReader::parseJson (text, parsed).wasOk() && parsed.getDynamicObject() != nullptr;
}
} // namespace

int userId()
{
    return static_cast<int> (API_Adaptor::getUserData().getProperty ("id", -1));
}

juce::String knownUserEmail()
{
    const auto email = API_Adaptor::getUserEmail();
    return email == MySharedData::unregisteredEmail ? juce::String() : email;
}

juce::URL withKnownUserEmail (const juce::URL& url)
{
    const auto email = knownUserEmail();
    return email.isEmpty() ? url : url.withParameter ("user_email", email);
}

juce::String withoutVmPrefix (const juce::String& text)
{
    return text.startsWith ("VM ") ? text.substring (3) : text;
}

juce::URL withRecordFields (juce::URL url, const juce::ValueTree& record, std::initializer_list<const char*> skipped)
{
    for (int i = 0; i < record.getNumProperties(); ++i)
    {
        const auto name = record.getPropertyName (i).toString();
        const auto value = record[record.getPropertyName (i)].toString();
        const bool skip = std::any_of (skipped.begin(), skipped.end(), [&] (const char* s) { return name == s; });

        if (!skip && name.isNotEmpty() && value.isNotEmpty())
            url = url.withParameter (name, value);
    }
    return url;
}

// A property missing from the reply, or a field missing from the url, is no mismatch; only two
// present, differing values fail. An id of 7 sent and 8 echoed gives false.
bool answersRequest (const juce::ValueTree& tree, const juce::URL& url, API_Adaptor::Echoes echoes)
{
    for (const auto& echo : echoes)
    {
        juce::String asked;
        if (tree.hasProperty (echo.first) && findFormField (url, echo.second, asked) &&
            !sameValue (tree[echo.first].toString(), asked))
            return false;
    }
    return true;
}

bool readObject (const API_Adaptor::RawReply& reply, juce::ValueTree& tree)
{
    juce::var parsed;
    return reply.code == 0 && parseObject (reply.text, parsed) && JsonToJuceReader().ReadObject (parsed, tree, 0);
}

juce::ValueTree readRecord (const API_Adaptor::RawReply& reply, const juce::Identifier& type, const juce::URL& url,
                            API_Adaptor::Echoes echoes)
{
    juce::ValueTree tree (type);
    // A reply to another request yields a fresh empty tree, so none of its properties reach the
    // caller.
    if (readObject (reply, tree))
        return answersRequest (tree, url, echoes) ? tree : juce::ValueTree (type);

    // A refused request still tells the user what the service said, but nothing else of it counts.
    juce::var parsed;
    // readObject stops at a nonzero code before parsing, so the text is parsed here for its
    // message.
    if (reply.code != 0 && parseObject (reply.text, parsed))
        if (const auto message = parsed.getProperty ("error_message", {}); message.isString())
            tree.setProperty ("error_message", message, nullptr);

    return tree;
}

API_Adaptor::RawReply checkedReply (API_Adaptor::RawReply reply, const juce::URL& url, API_Adaptor::Echoes echoes)
{
    juce::ValueTree tree ("response");
    // An unreadable reply passes through unchanged, and a failed one keeps its own code.
    if (readObject (reply, tree) && !answersRequest (tree, url, echoes))
        reply.code = API_Adaptor::invalidReply;
    return reply;
}

juce::File cachedImageFile (const char* folder, int id, const char* fileName)
{
    return userDownloadsFolder.get()
        .getChildFile ("API")
        .getChildFile (folder)
        .getChildFile (juce::String (id))
        .getChildFile (fileName);
}

void showMessage (const juce::String& text)
{
    displayMessageWindow (text);
}
} // namespace EndpointSupport
