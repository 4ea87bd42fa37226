// The OK button of the install-folder dialog: a typed folder checked, measured, created, prepared.
#pragma once
#include <windows.h>

enum {
    // Longest accepted install folder. With its separator and a 12-character file name of the
    // product ("QUARNO32.EXE", "QNSHLSTB.DLL") it still makes a path of at most 259 characters.
    DEST_FOLDER_LIMIT = 246,
    HELP_FILE_WAIT_MS = 250,       // a help file locked this long makes the folder read-only
    FIRST_RELEASE_WAIT_MS = 500,   // the shell's first chance to release the extension files
    RELEASE_WAIT_MS = 1000,        // each further wait, one star each
    RELEASE_WAIT_ROUNDS = 15,
    WAIT_TEXT_SIZE = 256,          // the waiting notice and the row of stars
};
static_assert(DEST_FOLDER_LIMIT + 1 + 12 < MAX_PATH, "every install-folder file fits a path");

enum { PREPARE_NOT_DONE = -1 };  // prepareInstallFolder: refused or stopped, nothing to end

// Takes the install-folder dialog, or none in a silent run, and the folder as typed. Checks the
// folder, checks the distribution against a signed setup's catalogue, measures it, settles a
// 16-bit copy in the folder, creates the folder and hands the shell extension over, exactly as
// the OK button does; every message goes through showBox and notes the run's exit code. Returns
// 1 when the folder is ready for the install, 1006 when the install cannot go on, 0 when the
// shell extension was turned off or a signed distribution's file differs, PREPARE_NOT_DONE when
// the folder was refused before it was created (a dialog stays open) or a Cancel ended the
// dialog meanwhile. Sets destFolder, destDir and progressTotalKB (kilobytes) on the way.
INT_PTR prepareInstallFolder(HWND dialog, const char* typed);

// Takes the install-folder dialog. Reads and checks the typed folder, checks the distribution
// against a signed setup's catalogue, measures it, then settles a 16-bit copy in the folder; a
// refusal shows its message and leaves the dialog open; once the folder is created the dialog is
// always ended (EndDialog): with 1 when the folder is ready for the install, 1006 when the install
// cannot go on, 0 when the user turned the shell extension off. A distribution file that differs
// from the catalogue ends the dialog with 0 too, before anything was asked, deleted or created
// (but the probe file of isSourceFolder, created and deleted again in the chosen folder, local or
// not, where either folder is on the network or has no identity).
// Returns 0 in every case (the dialog procedure's answer). Sets destFolder, destDir and
// progressTotalKB (kilobytes) on the way. A press that arrives while an earlier one is still being
// handled (its waits dispatch messages) is ignored.
INT_PTR acceptDestination(HWND dialog);

// Cancel, Esc or the close box of the install-folder dialog. Before the dialog is locked it ends
// the dialog with 1006 (IDS_NOT_INSTALLED), also while a press of OK is being handled (its waits
// and questions dispatch messages): that press then stops where it stands, asking, deleting,
// creating and writing nothing more. Once the dialog is locked (Cancel disabled, from the
// shell-extension wait on) it does nothing, so that the dialog stays on screen while the setup
// waits and ends it itself.
void cancelDestination(HWND dialog);

// Takes a folder with its trailing separator. Returns true when "quarno.hlp" exists in it and
// cannot be opened exclusively within 250 milliseconds (messages are dispatched meanwhile); false
// when there is no such file, the name would not fit a path, or it could be opened.
bool isHelpFileLocked(const char* folder);
