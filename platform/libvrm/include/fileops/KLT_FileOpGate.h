// Test seam for file operations a test cannot reach before they start: the workers of every run
// pass this gate before each file they take. While it is closed they wait there until it opens or
// their run is stopped. Open unless a test closes it.
#pragma once

#include "KLT_Types.h"

class KLT_FileOpGate
{
public:
    static void Close();
    static void Open();
    // Waits until at least `count` workers are held at the closed gate; 0 after the time-out.
    static int WaitHeld(unsigned count, KLT_U32 timeout_ms);
};
