// A reply of the store: any text read by the web client's JSON reader is converted or refused,
// within the driver's time limit.

#include "FuzzSupport.h"

#include "web/JsonToJuce.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    quintara::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    quintara::fuzz::initialise(); // for libFuzzer too, which may not call LLVMFuzzerInitialize first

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
    return 0;
}
