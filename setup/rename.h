// Stage 21: the main executable, extracted under its underscore name, renamed into place.
#pragma once
#include <windows.h>

// Takes the owner of the failure box, the install folder with its trailing separator and the final
// name ("QUARNO32.EXE"). Deletes a file of the final name, then moves the extracted file (the
// final name with its last character replaced by "_") to it. Returns true when the file is in
// place; false after message 1018 with the final path, owned by `owner`, having deleted the
// extracted file.
bool renameMainExecutable(HWND owner, const char* folder, const char* name);
