#pragma once

#include <string>

namespace quintara::test
{
/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder of this process. */
void installTemporaryHome();

/** Deletes the folder made by installTemporaryHome(). */
void removeTemporaryHome();

/** The temporary home folder of this process (empty before installTemporaryHome()). */
const std::string& temporaryHome();

/** Keeps X errors (common under Xvfb without a window manager) from ending the process. */
void installXErrorHandler();
} // namespace quintara::test
