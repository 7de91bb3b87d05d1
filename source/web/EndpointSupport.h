#pragma once

#include "web/API_Adaptor.h"

#include <initializer_list>

/** What the endpoint methods of API_Adaptor share: who the user is, how form fields are built from
    records, and how a reply is checked before anything is taken from it. */
namespace EndpointSupport
{
/** The logged-in user's id ("id" of the user data), -1 when nobody is logged in. */
int userId();

/** The user's e-mail when it names a real account: empty for a missing e-mail and for the address
    that stands for a user without an account. */
juce::String knownUserEmail();

/** url with "user_email" added for a user with an account, unchanged otherwise. */
juce::URL withKnownUserEmail (const juce::URL& url);

/** text without a leading "VM " (exactly these three characters). */
juce::String withoutVmPrefix (const juce::String& text);

/** url with one form field per property of record, in the record's order; properties whose name or
    text is empty, and those named in skipped, are left out. */
juce::URL withRecordFields (juce::URL url, const juce::ValueTree& record,
                            std::initializer_list<const char*> skipped = {});

/** Whether tree, the reply to url, names no other value than url asked for in any of echoes (pairs
    of a reply property and the form field it must repeat)
    (compared as text, ignoring case and surrounding blanks). A reply that leaves a property out is
    not contradicted by it. */
bool answersRequest (const juce::ValueTree& tree, const juce::URL& url, API_Adaptor::Echoes echoes);

/** Fills tree from the reply when it came with a successful status and is a JSON object; returns
    whether it did. */
bool readObject (const API_Adaptor::RawReply& reply, juce::ValueTree& tree);

/** The reply text as a tree of the given type when it is a JSON object that came with a successful
    status and answers url; otherwise an empty tree of that type. A failed status whose body still
    carries the service's "error_message" gives a tree with that message alone. */
juce::ValueTree readRecord (const API_Adaptor::RawReply& reply, const juce::Identifier& type, const juce::URL& url,
                            API_Adaptor::Echoes echoes = {});

/** reply with its code turned into a failure when it succeeded but does not answer url. */
API_Adaptor::RawReply checkedReply (API_Adaptor::RawReply reply, const juce::URL& url, API_Adaptor::Echoes echoes);

/** Where the images of one kind of store item are kept: the downloads folder, "API", folder, the
    item's id, fileName. */
juce::File cachedImageFile (const char* folder, int id, const char* fileName);

/** Shows a message to the user without ever waiting (safe from any thread). */
void showMessage (const juce::String& text);
} // namespace EndpointSupport
