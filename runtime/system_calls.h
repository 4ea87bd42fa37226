// Calls and libraries of the system bound by name at run time: the one way the setup reaches a
// call that not every Windows it starts on has, or a library it does not import.
#pragma once
#include <windows.h>

// The address of `name` in `library` (a loaded module), or nullptr when the library lacks it,
// `library` is nullptr, or refuseSystemCalls named it. Every binding by name goes through here.
FARPROC findSystemCall(HMODULE library, const char* name);

// findSystemCall in a library the program imports, and that is therefore loaded ("kernel32.dll",
// "user32.dll").
FARPROC findImportedCall(const char* library, const char* name);

// An address that findSystemCall gave, as the call's own type.
template <typename Call>
Call asSystemCall(FARPROC found)
{
    return reinterpret_cast<Call>(reinterpret_cast<void*>(found));
}

// Loads the library `fileName` (such as "VERSION.DLL") from the system folder by its full path,
// so that a library of that name in the program's own folder (a download folder) is never the
// one loaded. Returns the module, or nullptr when it is not there or the path does not fit.
HMODULE loadSystemLibrary(const char* fileName);

// Loads a library that the program's manifest may take from a side-by-side assembly (the common
// controls): by its bare name where the process's activation context redirects that name (XP
// on), so that the assembly decides; elsewhere (no activation contexts, or none that names it)
// as loadSystemLibrary. Returns the module, or nullptr.
HMODULE loadAssemblyLibrary(const char* fileName);

// Libraries loaded by a bare name come from the system folder only from now on, where the system
// can be told so (SetDefaultDllDirectories, Windows 8 on and 7 with an update); older systems
// keep their own search order.
void restrictLibrarySearch();

// For tests: from now on findSystemCall finds none of `names` (a list ended by nullptr; nullptr
// for no list), as on a system that lacks them. The list must outlive its use. Returns the list
// it replaces, for the caller to put back.
const char* const* refuseSystemCalls(const char* const* names);
