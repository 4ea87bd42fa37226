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

// The step at which the thread is held.
enum HoldEvent {
  HOLD_ON_TEXT = 0,  // a control was given a text (WM_SETTEXT)
  HOLD_ON_HIDE = 1,  // the window that holds a control was hidden (a dialog's end)
};

// What the hook watches for and the driver reads back. The driver writes the hold point while
// disarmed (before the hold it waits for, or while the thread is held at the one before) and then
// arms; the hook disarms with an interlocked exchange before it holds, so one arming holds once.
struct HoldRecord {
  volatile LONG armed;            // 1: the next match holds the thread
  LONG event;                     // HOLD_ON_TEXT or HOLD_ON_HIDE
  LONG controlId;                 // the control given the text, or held by the hidden window
  char text[HOLD_TEXT_SIZE];      // the text that, once the control shows it, holds the thread
  DWORD driverProcessId;          // the driver; its end lets a held thread go
  LONG cursorToPutUp;             // a system cursor's id (IDC_*) the hook sets when it holds; 0: none
  volatile LONG holds;            // how many holds were reached
  // What the hook saw when it last held the thread (both programs are 32-bit).
  HWND heldWindow;                // the control given the text, or the window hidden
  HCURSOR heldCursor;             // the thread's cursor (GetCursor)
  LONG heldCursorIsHourglass;     // 1 when that cursor is the system's hourglass
  HCURSOR cursorPutUp;            // the cursor the hook then set in the thread (cursorToPutUp)
  // A message watched at a control (0: none), and the word parameters it last came with: the
  // driver sets them while the thread is held, the hook then shifts in each one handled.
  LONG watchedMessage;
  LONG watchedControlId;
  volatile LONG watchedCount;     // how many came since the watch was set
  WPARAM watchedValues[2];        // the one before the last, and the last
  // Windows created on the hooked thread since it was hooked at its start (the creation hook),
  // and the class of the first, for the message of a test that expects none.
  volatile LONG windowsCreated;
  char firstCreatedClass[64];
};

// Writes the object name for a program's process id and a suffix ("", ".held" or ".release").
inline void holdObjectName(char (&name)[HOLD_OBJECT_NAME_SIZE], DWORD processId, const char* suffix)
{
  // At most 10 + 10 + 8 characters: the prefix, the largest id and the longest suffix.
  wsprintfA(name, "QnE2eHold.%lu%s", static_cast<unsigned long>(processId), suffix);
}
