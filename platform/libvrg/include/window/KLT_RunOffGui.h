// Runs a piece of work on a thread of its own while the GUI thread keeps painting (user input
// is held back meanwhile); returns when the work has ended. For short waits on disk, network
// or SQL that need no progress dialog.
#pragma once

#include <functional>

void KLT_RunOffGuiThread(const std::function<void()> &work);
