// The setup's one use of the extraction engine: "setup.qn" into the install folder.
#pragma once
#include <windows.h>

// Takes the window that owns the engine's boxes and receives its status and progress messages
// (the progress dialog). Extracts every member of "setup.qn" in sourceDir into destFolder,
// checking each member's CRC, with the string table's texts and the install context's cancel
// flag; a setup.qn that the catalogue check holds is read through that handle. Returns 1 when
// the archive was extracted completely; 0 when a run was already in progress, after an error
// that was shown, or after a cancel (no message).
int extractSetupArchive(HWND window);
