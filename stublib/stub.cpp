// QNSHLSTB.DLL: the shell's in-process server for the product's class id 4. It loads the real
// extension, qnshlex1.dll from its own folder, only while the shell asks for class objects, and
// unloads it again once it agrees, so that a new setup can replace the file without a restart.
//
// Built without any language run-time: no startup files, no compiler support library, no static
// constructors, no exceptions. Only KERNEL32.
#include <windows.h>
#include <objbase.h>

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID classId, REFIID interfaceId, void** out);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)(void);

static const char REAL_EXTENSION_NAME[] = "qnshlex1.dll";
enum {
    STUB_NAME_CHARS = 12,          // length of "qnshlstb.dll": what the real name replaces
    WATCH_INTERVAL_MS = 7000,      // between two questions to the real extension
};
static_assert(sizeof REAL_EXTENSION_NAME - 1 == STUB_NAME_CHARS, "both names are 12 characters");

// Process-wide state, all zero at load. stubLock guards the four values after it.
static CRITICAL_SECTION stubLock;          // recursive: the load and unload enter it again
static HMODULE realModule;                 // the loaded real extension, or none
static HANDLE watcherThread;               // the current or last unload watcher, or none
static GetClassObjectFn realGetClassObject;  // its "DllGetClassObject" while loaded
static CanUnloadNowFn realCanUnloadNow;    // its "DllCanUnloadNow" while loaded

// Set at attach and read-only afterwards.
static HMODULE stubModule;                 // this library; a watcher holds a reference of its own

// Puts the real extension's full path into `path` (MAX_PATH + 1 bytes): the stub's own file name
// with its last 12 characters (the stub's name) replaced by "qnshlex1.dll". Taken from the stub's
// own file, not from the class registration: HKEY_CLASSES_ROOT merges in the user's own classes,
// which any program of the user can write, and an elevated process that loaded the stub must not
// load a library of the user's choosing. Returns true with the path, false when the stub's name
// does not fit MAX_PATH bytes or its last 12 characters are not a whole file name after a
// separator (a stub loaded under another name would otherwise point into another folder, or to
// a bare name looked for along the search path).
static bool findRealExtensionPath(char* path)
{
    DWORD length = GetModuleFileNameA(stubModule, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || length <= STUB_NAME_CHARS)
        return false;
    char before = path[length - STUB_NAME_CHARS - 1];
    if (before != '\\' && before != '/')
        return false;
    lstrcpyA(path + length - STUB_NAME_CHARS, REAL_EXTENSION_NAME);
    return true;
}

// Forgets the real extension's entries and frees it when loaded. Takes stubLock itself.
static void unloadRealExtension()
{
    EnterCriticalSection(&stubLock);
    realGetClassObject = nullptr;
    realCanUnloadNow = nullptr;
    if (realModule) {
        FreeLibrary(realModule);
        realModule = nullptr;
    }
    LeaveCriticalSection(&stubLock);
}

// The watcher of one load of the real extension: asks it every 7000 ms, under one hold of
// stubLock, whether it may be unloaded and unloads it on S_OK. Ends after the unload; it then
// drops its own reference to the stub in the same call that ends the thread, so no stub code
// runs after it. Nothing stops it earlier: its reference keeps the stub loaded until it ends.
static DWORD WINAPI unloadWatcher(LPVOID)
{
    for (;;) {
        Sleep(WATCH_INTERVAL_MS);
        EnterCriticalSection(&stubLock);
        // Only the watcher unloads, so the extension is still there; checked all the same, as
        // a missing entry would be called through a null pointer.
        if (!realCanUnloadNow) {
            LeaveCriticalSection(&stubLock);
            break;
        }
        if (realCanUnloadNow() == S_OK) {
            unloadRealExtension();
            LeaveCriticalSection(&stubLock);
            break;
        }
        LeaveCriticalSection(&stubLock);
    }
    FreeLibraryAndExitThread(stubModule, 0);
    return 0;
}

// Starts a watcher that holds its own reference to the stub, taken before the thread exists, so
// the stub stays mapped until the watcher's last instruction. Called with stubLock held. Returns
// true with watcherThread set (an earlier watcher's handle closed), false when the reference or
// the thread cannot be had (nothing is then held).
static bool startWatcher()
{
    char stubPath[MAX_PATH];
    DWORD length = GetModuleFileNameA(stubModule, stubPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    HMODULE reference = LoadLibraryA(stubPath);
    if (reference != stubModule) {   // another file of that name would not keep this one mapped
        if (reference)
            FreeLibrary(reference);
        return false;
    }
    if (watcherThread) {
        CloseHandle(watcherThread);
        watcherThread = nullptr;
    }
    DWORD threadId;
    watcherThread = CreateThread(nullptr, 0, unloadWatcher, nullptr, 0, &threadId);
    if (!watcherThread) {
        FreeLibrary(reference);
        return false;
    }
    return true;
}

// Makes sure the real extension is loaded with both entries and a watcher. The lock may already
// be held by this thread. Returns true when loaded; false when its path, the file, one of its two
// exports or the watcher is missing, and then nothing stays loaded.
static bool loadRealExtension()
{
    EnterCriticalSection(&stubLock);
    if (realModule) {
        LeaveCriticalSection(&stubLock);
        return true;
    }
    char path[MAX_PATH + 1];
    if (findRealExtensionPath(path)) {
        realModule = LoadLibraryA(path);
        if (realModule) {
            realGetClassObject = (GetClassObjectFn)(void*)GetProcAddress(realModule, "DllGetClassObject");
            realCanUnloadNow = (CanUnloadNowFn)(void*)GetProcAddress(realModule, "DllCanUnloadNow");
            if (realGetClassObject && realCanUnloadNow && startWatcher()) {
                LeaveCriticalSection(&stubLock);
                return true;
            }
        }
    }
    unloadRealExtension();
    LeaveCriticalSection(&stubLock);
    return false;
}

// Forwards every request, whatever its class id, to the real extension, loading it first.
// Returns the real extension's own answer, or CLASS_E_CLASSNOTAVAILABLE when it cannot be loaded.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID interfaceId, void** out)
{
    EnterCriticalSection(&stubLock);
    if (!loadRealExtension()) {
        LeaveCriticalSection(&stubLock);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    HRESULT result = realGetClassObject(classId, interfaceId, out);
    LeaveCriticalSection(&stubLock);
    return result;
}

// Returns S_FALSE while the real extension is loaded, S_OK when it is not.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow(void)
{
    EnterCriticalSection(&stubLock);
    bool loaded = realModule != nullptr;
    LeaveCriticalSection(&stubLock);
    return loaded ? S_FALSE : S_OK;
}

// Detach when the library is freed. Every running watcher holds a reference of its own, so the
// last reference goes only once no watcher is waiting: in a watcher's own last call
// (FreeLibraryAndExitThread, after it unloaded the real extension), or later by the shell's
// FreeLibrary. Either way the real extension is not loaded and nobody waits: there is nothing
// to stop and nothing to ask, and nothing may call into another library under the loader lock.
// Only the last watcher's handle is closed.
static void detachStub()
{
    if (watcherThread) {
        CloseHandle(watcherThread);
        watcherThread = nullptr;
    }
    DeleteCriticalSection(&stubLock);
}

// The library's entry point (no run-time start-up runs before it). On attach: the lock and no
// thread notifications. On detach by FreeLibrary: detachStub. At process exit
// (`reserved` set) the other threads are already gone, perhaps holding stubLock, and the system
// reclaims everything: nothing is touched. Returns TRUE for every call.
extern "C" BOOL WINAPI stubEntry(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        stubModule = instance;
        InitializeCriticalSection(&stubLock);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        detachStub();
    }
    return TRUE;
}
