// Start and end of the window layer around a Qt application, for main and for test harnesses.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qrm::ui {

// Call before the QApplication is made: the windows draw with the dialogs' font family first
// and the system's other scalable fonts behind it, from a font configuration of the program's own,
// unless FONTCONFIG_FILE or FONTCONFIG_PATH is set, QRM_SYSTEM_FONTS is set, or the family is not
// installed. True when it was applied.
bool UseDialogFonts();
// Call on the thread that created the QApplication, after creating it: that thread becomes the
// user-interface thread. Starts automation when QRM_UI_SCRIPT is set.
void Initialize();
// Destroys every window still alive (before the QApplication goes).
void Shutdown();
// The program's loops are over: from now on a call from another thread that needs the
// user-interface thread (SendMessageW, DoModal, FindWindowW...) returns at once with nothing
// done, so that a worker never waits for a thread that no longer serves it, nor waits for it.
void StopServingWorkers();
// SIGTERM, SIGINT and SIGHUP (those not ignored) post WM_CLOSE to the application's main
// window, as a close of that window; without one the program ends at once, as by the signal.
void WatchEndSignals();
// Forgets a PostQuitMessage so that later loops run again (test harnesses).
void ResetQuitForTests();

// The program's arguments as main received them (without the program name).
const std::vector<std::string>& ProgramArguments();
// Saves a PNG picture of a window as it is drawn now.
bool SaveWindowPicture(HWND hwnd, const std::string& path);

} // namespace qrm::ui
