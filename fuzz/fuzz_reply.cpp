// A reply of the store: any text, read by the web client's JSON reader as a reply arrives and then
// handled as the library handles the replies it asked for (pack records merged into its lists, a
// purchase marking a clip owned) and as a purchase reply is read, is converted or refused at a cost
// in proportion to its size.

#include "FuzzSupport.h"

#include "content/libraryManager.h"
#include "shared/MySharedData.h"
#include "web/JsonToJuce.h"

namespace
{
juce::SharedResourcePointer<MySharedData>* shared = nullptr;
juce::ValueTree packsAtStart;
// An ordinary reply of a few hundred bytes is handled in well under a millisecond.
constexpr quintara::fuzz::Budget budget { 1000.0, 4000.0, 100.0, 60.0 };
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quintara::fuzz::initialise();
    shared = new juce::SharedResourcePointer<MySharedData>();
    auto* library = (*shared)->getLibrary();
    library->waitUntilLoaded (10000);
    const juce::ScopedLock lock (library->libraryLock);
    packsAtStart = library->packs.createCopy();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (shared == nullptr)
        LLVMFuzzerInitialize (nullptr, nullptr);
    const quintara::fuzz::CaseBudget caseBudget (size, budget);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));
    JsonToJuceReader reader;
    juce::ValueTree tree ("reply");
    const bool read = reader.ReadJsonSynchronous (text, tree);
    if (! read && (tree.getNumChildren() > 0 || tree.getNumProperties() > 0))
        quintara::fuzz::finding ("a refused reply added to the tree");

    // What the client does with a reply next: look through it and write it as text.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    [[maybe_unused]] const auto xml = tree.toXmlString();

    // The same text as the reply to each request whose reply the library handles.
    auto* library = (*shared)->getLibrary();
    auto& client = library->webClient;
    for (const auto* endpoint : { "clip/get_pack_info/", "presets/get_pack/", "presets/list_packs/", "clip/purchase/" })
    {
        auto url = API_Adaptor::endpointAddress (endpoint);
        if (juce::String (endpoint) == "presets/list_packs/")
            url = url.withParameter ("product", "Quintara Synth");
        client.clearAllResponses();
        const auto reply = client.saveResponse (url, text);
        library->changeListenerCallback (&client);
        [[maybe_unused]] const auto outcome = API_Adaptor::readPurchaseReply (reply, "pack_id");
    }

    // The next case starts from the lists as they were.
    client.clearAllResponses();
    {
        const juce::ScopedLock lock (library->libraryLock);
        library->packs.copyPropertiesAndChildrenFrom (packsAtStart, nullptr);
    }
    quintara::fuzz::pump (0);
    return 0;
}
