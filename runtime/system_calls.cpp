// Calls and libraries of the system bound by name at run time.
#include "system_calls.h"

// The names a test made unfindable (a list ended by nullptr), or nullptr.
static const char* const* refusedNames;

const char* const* refuseSystemCalls(const char* const* names)
{
    const char* const* replaced = refusedNames;
    refusedNames = names;
    return replaced;
}

// True when the two texts are the same bytes.
static bool sameName(const char* first, const char* second)
{
    for (; *first != '\0' && *first == *second; ++first, ++second) {
    }
    return *first == *second;
}

static bool isRefused(const char* name)
{
    for (const char* const* refused = refusedNames; refused != nullptr && *refused != nullptr; ++refused)
        if (sameName(*refused, name))
            return true;
    return false;
}

FARPROC findSystemCall(HMODULE library, const char* name)
{
    if (library == nullptr || isRefused(name))
        return nullptr;
    return GetProcAddress(library, name);
}

FARPROC findImportedCall(const char* library, const char* name)
{
    return findSystemCall(GetModuleHandleA(library), name);
}

// True when the first `length` bytes of `text` end with a backslash of their own, not with the
// trail byte of a double-byte character.
static bool endsWithSeparator(const char* text, UINT length)
{
    bool separator = false;
    for (UINT i = 0; i < length; ++i) {
        separator = text[i] == '\\';
        if (IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < length)
            ++i;  // the pair is one character, never a separator
    }
    return separator;
}

HMODULE loadSystemLibrary(const char* fileName)
{
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    if (!endsWithSeparator(path, length)) {  // a root folder ends with one already
        if (length + 1 >= MAX_PATH)
            return nullptr;
        path[length++] = '\\';
    }
    for (const char* from = fileName; *from != '\0'; ++from) {
        if (length + 1 >= MAX_PATH)
            return nullptr;
        path[length++] = *from;
    }
    path[length] = '\0';
    return LoadLibraryA(path);
}

typedef BOOL(WINAPI* FindActCtxSectionStringFn)(DWORD flags, const GUID* extension, ULONG section,
                                                LPCSTR text, PACTCTX_SECTION_KEYED_DATA found);

// True when the activation context in force names `fileName` as a file of an assembly. Windows
// before XP have no activation contexts (and lack the call).
static bool assemblyRedirects(const char* fileName)
{
    auto findInContext = asSystemCall<FindActCtxSectionStringFn>(
        findImportedCall("kernel32.dll", "FindActCtxSectionStringA"));
    if (findInContext == nullptr)
        return false;
    ACTCTX_SECTION_KEYED_DATA found = {};
    found.cbSize = sizeof found;
    return findInContext(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, fileName, &found) != FALSE;
}

HMODULE loadAssemblyLibrary(const char* fileName)
{
    if (assemblyRedirects(fileName))
        return LoadLibraryA(fileName);  // the assembly's file, never a file of that name elsewhere
    return loadSystemLibrary(fileName);
}

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD directoryFlags);

void restrictLibrarySearch()
{
    auto setDirectories = asSystemCall<SetDefaultDllDirectoriesFn>(
        findImportedCall("kernel32.dll", "SetDefaultDllDirectories"));
    if (setDirectories != nullptr)
        setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
