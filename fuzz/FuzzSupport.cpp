#include "FuzzSupport.h"

#include "support/TestEnvironment.h"
#include "synth/QuintaraSynthAP.h"
#include "web/API_Adaptor.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


namespace quintara::fuzz
{
namespace
{
/** A port this process keeps bound and never listens on: a connection to it is refused. */
juce::String refusedAddress()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    if (fd < 0 || ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return "http://127.0.0.1:9/";
    return "http://127.0.0.1:" + juce::String (ntohs (address.sin_port)) + "/";
}
} // namespace

void initialise()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    quintara::test::installTemporaryHome();
    quintara::test::installXErrorHandler();
    // Kept for the whole process: the targets' objects live until exit.
    new juce::ScopedJuceInitialiser_GUI();
    API_Adaptor::setServiceAddress (refusedAddress());
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump (1);
    }
    return true;
}

void finding (const char* what)
{
    std::fprintf (stderr, "\n==fuzz== finding: %s\n", what);
    std::fflush (stderr);
    std::abort();
}

QuintaraSynthAP& synthesizer (int blockSize)
{
    initialise();
    static QuintaraSynthAP* synth = [blockSize] {
        auto* made = dynamic_cast<QuintaraSynthAP*> (createPluginFilter());
        if (made == nullptr)
            finding ("the plug-in entry made no synthesizer");
        pumpUntil ([made] { return ! made->getLoadSaveThread()->isThreadRunning(); }, 20000);
        made->loadsDefaultPreset = false;
        made->prepareToPlay (48000.0, blockSize);
        return made;
    }();
    return *synth;
}

juce::String userPresetText (const juce::String& name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"" + name + "\" preset_name=\"" + name
           + "\" product_name=\"Quintara Synth\" product_version=\"9.09\" pack=\"User\" state=\"\">\n  <asset/>\n</Preset>\n";
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
} // namespace quintara::fuzz
