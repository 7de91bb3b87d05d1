/*
 * Gives the process a throwaway home folder, whose path installTemporaryHome() records for the
 * other functions.
 */
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace quintara::test
{
namespace
{
std::string& homeFolder()
{
    static std::string folder;
    return folder;
}
} // namespace

void installTemporaryHome()
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/quintara-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern then holds the real path. Going on without
    // the folder would run tests in the user's home.
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();

    homeFolder() = pattern;
    const auto config = pattern + "/.config";
    std::filesystem::create_directories (config);
    setenv ("HOME", pattern.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
}

void removeTemporaryHome()
{
    if (! homeFolder().empty())
    {
        // With an error code, remove_all reports failure without throwing.
        std::error_code ignored;
        std::filesystem::remove_all (homeFolder(), ignored);
    }
}

const std::string& temporaryHome() { return homeFolder(); }
} // namespace quintara::test
