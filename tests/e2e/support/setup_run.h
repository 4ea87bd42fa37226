// Driver steps of a setup run that the end-to-end tests, the demo and the benchmark share.
#pragma once
#include "exit_codes.h"

#include "distribution.h"
#include "e2e.h"

#include <string>

namespace e2e {

// Time limits. Wine starts a program in seconds under emulation; nothing here measures speed.
constexpr DWORD SETUP_FIRST_WINDOW_MS = 60000;  // from start to the install-folder dialog
constexpr DWORD SETUP_STEP_MS = 30000;          // from an action to the window it brings
constexpr DWORD SETUP_INSTALL_MS = 300000;      // from OK to the end of a whole install
constexpr DWORD HANDOVER_MS = 60000;            // from the setup's end to the hand-over record

// Starts the distribution's SETUP.EXE with `args`, its current folder the distribution folder,
// and returns the install-folder dialog once it shows.
Window startSetup(Session& session, const Distribution& dist, const std::string& args = "");
// The progress dialog (controls 103, 104, 100 and Cancel) once it shows.
Window waitForProgressDialog(Session& session, DWORD timeoutMs = SETUP_STEP_MS);
// Types a folder into the install-folder dialog's field and presses OK.
void chooseFolder(Window& dialog, const std::string& folder);
// The window that owns a box (nullptr when it has none).
HWND ownerOf(const Window& box);

// Waits for a message box and checks its caption, text and buttons; a mismatch fails the session
// step with what was seen. Returns the box for answering.
Window expectBox(Session& session, const std::string& caption, const std::string& text,
                 const std::vector<int>& buttons, DWORD timeoutMs = SETUP_STEP_MS);

// Answers the last box of a failed install (message 1006, no owner) and waits for the end with
// `exitCode` (exit_codes.h).
void expectNotInstalledEnd(Session& session, DWORD exitCode);

// Waits for the setup's end with exit code 0 after OK on `folder` (no trailing separator), and
// for the hand-over record in that folder. Returns the record.
HandOverRecord finishInstall(Session& session, const std::string& folder);

// Runs a whole install of `dist` into `folder` (no trailing separator), typed into the field, and
// finishes it (finishInstall). Returns the hand-over record.
HandOverRecord installAll(Session& session, const Distribution& dist, const std::string& folder,
                          const std::string& args = "");

// Runs the distribution's SETUP.EXE with `args` (which make it silent) in the distribution folder
// and returns its exit code. The creation hook counts every window its GUI thread creates from
// its first instruction on: any window fails the step, and so does a run that has not ended
// after `timeoutMs` (nothing may wait for a person).
DWORD runSilently(Session& session, const Distribution& dist, const std::string& args,
                  DWORD timeoutMs = SETUP_INSTALL_MS);

} // namespace e2e
