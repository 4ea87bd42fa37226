// The record that the driver and its hook library share to hold a program's GUI thread at a step.
//
// The driver creates, per program under test, a named mapping that holds a HoldRecord and two
// named events; the hook library, loaded into the program by a thread hook, opens them by the
// program's own process id. Names: "QnE2eHold.<pid>" (mapping), "QnE2eHold.<pid>.held" and
// "QnE2eHold.<pid>.release" (events).
#pragma once

#include <windows.h>

enum {
  HOLD_TEXT_SIZE = 260,        // a status line or prompt text, with its terminator
  HOLD_OBJECT_NAME_SIZE = 32,  // "QnE2eHold.4294967295.release" and its terminator fit
};

// What the hook watches for and the driver reads back. The driver writes the hold point while
// disarmed and then arms; the hook disarms with an interlocked exchange before it holds, so one
// arming holds once.
struct HoldRecord {
  volatile LONG armed;            // 1: the next match holds the thread
  LONG controlId;                 // the control whose text is watched
  char text[HOLD_TEXT_SIZE];      // the text that, once the control shows it, holds the thread
  DWORD driverProcessId;          // the driver; its end lets a held thread go
  volatile LONG holds;            // how many holds were reached
};

// Writes the object name for a program's process id and a suffix ("", ".held" or ".release").
inline void holdObjectName(char (&name)[HOLD_OBJECT_NAME_SIZE], DWORD processId, const char* suffix)
{
  // At most 10 + 10 + 8 characters: the prefix, the largest id and the longest suffix.
  wsprintfA(name, "QnE2eHold.%lu%s", static_cast<unsigned long>(processId), suffix);
}
