// The stub library QNSHLSTB.DLL loaded in this 32-bit process as the shell loads it: registered as
// the in-process server of the product's class id 4, with the real-extension stand-in
// qnshlex1.dll beside it. The stand-in agrees to be unloaded once its class factory is released,
// so holding or releasing the factory steers its answer.
#include <gtest/gtest.h>
#include <objbase.h>
#include <tlhelp32.h>
#include <string>
#include "scratch_folder.h"
#include "shellext_support.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();

const CLSID CLASS_ID_4 = {0x4b2f6a14, 0x9d37, 0x11ce, {0x85, 0xe2, 0x7c, 0x1a, 0x3f, 0x09, 0xb6, 0xd4}};
const char CLASS_KEY_4[] = "CLSID\\{4b2f6a14-9d37-11ce-85e2-7c1a3f09b6d4}";
const DWORD WATCH_INTERVAL_MS = 7000;
// One poll and a margin for the emulated process: the watcher's first question comes at most
// one interval after the real extension agrees.
const DWORD ONE_POLL_MS = WATCH_INTERVAL_MS + 4000;

// Threads of this process now.
int threadCount()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// Waits until no module of this process is loaded from `path`. Returns true when it is gone
// within `limit` milliseconds.
bool waitUntilUnmapped(const std::string& path, DWORD limit)
{
    DWORD start = GetTickCount();
    while (GetModuleHandleA(path.c_str())) {
        if (GetTickCount() - start >= limit)
            return false;
        Sleep(50);
    }
    return true;
}

// Waits until this process runs `count` threads. Returns true when it does within `limit`.
bool waitForThreadCount(int count, DWORD limit)
{
    DWORD start = GetTickCount();
    while (threadCount() != count) {
        if (GetTickCount() - start >= limit)
            return false;
        Sleep(50);
    }
    return true;
}

// The real-extension stand-in's count of the unload questions it was asked in this process: it
// releases the semaphore "qnshlex1-unload-questions-<process id>" at each question while one is
// there, so a test waits for the watcher's poll itself rather than for a time.
class UnloadQuestions {
public:
    UnloadQuestions()
    {
        std::string name = "qnshlex1-unload-questions-" + std::to_string(GetCurrentProcessId());
        semaphore_ = CreateSemaphoreA(nullptr, 0, 1000, name.c_str());
    }
    ~UnloadQuestions()
    {
        if (semaphore_)
            CloseHandle(semaphore_);
    }
    // Waits for the next question; true when one came within `limit` milliseconds.
    bool waitForNext(DWORD limit) { return semaphore_ && WaitForSingleObject(semaphore_, limit) == WAIT_OBJECT_0; }

private:
    HANDLE semaphore_;
};

// True when `path` opens for reading and writing with no sharing (closed again at once).
bool opensExclusively(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

class StubLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        baseThreads = threadCount();
        ASSERT_GT(baseThreads, 0);
        install(scratch.path());
    }

    // Puts the stub and the stand-in into `folder` and registers the stub there as the class's
    // server, by the path `registered` (default: the folder and QNSHLSTB.DLL).
    void install(const std::string& folder, const std::string& registered = "")
    {
        stubPath = folder + "QNSHLSTB.DLL";
        realPath = folder + "qnshlex1.dll";
        ASSERT_TRUE(copyFixture("QNSHLSTB.DLL", stubPath));
        ASSERT_TRUE(copyFixture("qnshlex1.dll", realPath));
        ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, std::string(CLASS_KEY_4) + "\\InProcServer32",
                                         registered.empty() ? stubPath : registered));
    }

    // Loads the stub by its path and finds its two exports.
    void loadStub()
    {
        stub = LoadLibraryA(stubPath.c_str());
        ASSERT_NE(stub, nullptr);
        getClassObject = (GetClassObjectFn)(void*)GetProcAddress(stub, "DllGetClassObject");
        canUnloadNow = (CanUnloadNowFn)(void*)GetProcAddress(stub, "DllCanUnloadNow");
        ASSERT_TRUE(getClassObject && canUnloadNow);
    }

    // Asks the stub for the class factory of class id 4. Returns it, or null.
    IClassFactory* requestFactory()
    {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(getClassObject(CLASS_ID_4, IID_IClassFactory, (void**)&factory), S_OK);
        return factory;
    }

    bool realLoaded() const { return GetModuleHandleA(realPath.c_str()) != nullptr; }

    // Everything is released and unloaded by the end of every test: the stub and the stand-in
    // leave the process within one poll, and no watcher thread stays behind.
    void TearDown() override
    {
        if (stub)
            FreeLibrary(stub);
        EXPECT_TRUE(waitUntilUnmapped(realPath, ONE_POLL_MS)) << "qnshlex1.dll stayed loaded";
        EXPECT_TRUE(waitUntilUnmapped(stubPath, ONE_POLL_MS)) << "QNSHLSTB.DLL stayed loaded";
        EXPECT_TRUE(waitForThreadCount(baseThreads, 5000)) << "a watcher thread stayed";
        removeKey(HKEY_CLASSES_ROOT, CLASS_KEY_4);
    }

    ScratchFolder scratch;
    std::string stubPath, realPath;
    HMODULE stub = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
    int baseThreads = 0;
};

TEST_F(StubLibrary, FirstRequestLoadsTheRealExtensionAndPassesItsAnswers)
{
    loadStub();
    EXPECT_FALSE(realLoaded());
    EXPECT_EQ(canUnloadNow(), S_OK);

    IClassFactory* factory = requestFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(realLoaded());
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    IUnknown* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, (void**)&object), S_OK);
    ASSERT_NE(object, nullptr);
    object->Release();

    // The real extension's refusal reaches the caller unchanged.
    void* stream = &stream;
    EXPECT_EQ(getClassObject(CLASS_ID_4, IID_IStream, &stream), E_NOINTERFACE);
    EXPECT_EQ(stream, nullptr);
    factory->Release();
}

TEST_F(StubLibrary, RealExtensionStaysLoadedAndLockedWhileItRefuses)
{
    UnloadQuestions questions;
    loadStub();
    IClassFactory* factory = requestFactory();
    ASSERT_NE(factory, nullptr);
    // The first poll asks and hears S_FALSE. The watcher asks and acts on the answer under the
    // stub's lock, which the stub's own DllCanUnloadNow takes too: its answer comes after that.
    ASSERT_TRUE(questions.waitForNext(ONE_POLL_MS)) << "the watcher did not ask";
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ASSERT_TRUE(realLoaded()) << "unloaded although it refused";  // the factory's code went with it
    EXPECT_FALSE(opensExclusively(realPath));
    factory->Release();
}

TEST_F(StubLibrary, RealExtensionIsUnloadedAtTheNextPollOnceItAgrees)
{
    loadStub();
    IClassFactory* factory = requestFactory();
    ASSERT_NE(factory, nullptr);
    factory->Release();
    EXPECT_TRUE(waitUntilUnmapped(realPath, ONE_POLL_MS));
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_TRUE(opensExclusively(realPath));
    EXPECT_TRUE(waitForThreadCount(baseThreads, 5000)) << "the watcher did not end";
}

TEST_F(StubLibrary, RequestAfterTheUnloadLoadsAgainWithANewWatcher)
{
    loadStub();
    for (int round = 1; round <= 2; round++) {
        IClassFactory* factory = requestFactory();
        ASSERT_NE(factory, nullptr) << "round " << round;
        EXPECT_TRUE(realLoaded()) << "round " << round;
        factory->Release();
        // Only a watcher of this round can unload it.
        EXPECT_TRUE(waitUntilUnmapped(realPath, ONE_POLL_MS)) << "round " << round;
    }
}

struct ConcurrentRequest {
    GetClassObjectFn getClassObject;
    HANDLE go;
    IClassFactory* factory;
    HRESULT result;
};

DWORD WINAPI requestWhenTold(LPVOID parameter)
{
    ConcurrentRequest* request = (ConcurrentRequest*)parameter;
    WaitForSingleObject(request->go, INFINITE);
    request->result = request->getClassObject(CLASS_ID_4, IID_IClassFactory, (void**)&request->factory);
    return 0;
}

TEST_F(StubLibrary, TwoThreadsAtOnceLoadItOnceWithOneWatcher)
{
    loadStub();
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ConcurrentRequest requests[2] = {{getClassObject, go, nullptr, E_FAIL},
                                     {getClassObject, go, nullptr, E_FAIL}};
    HANDLE threads[2];
    for (int i = 0; i < 2; i++)
        threads[i] = CreateThread(nullptr, 0, requestWhenTold, &requests[i], 0, nullptr);
    ASSERT_TRUE(threads[0] && threads[1]);
    SetEvent(go);
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 30000), WAIT_OBJECT_0);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(go);
    ASSERT_TRUE(waitForThreadCount(baseThreads + 1, 5000)) << "not exactly one watcher";
    for (ConcurrentRequest& request : requests) {
        EXPECT_EQ(request.result, S_OK);
        ASSERT_NE(request.factory, nullptr);
        request.factory->Release();
    }
    // One load, one unload: a second load's reference would keep it mapped.
    EXPECT_TRUE(waitUntilUnmapped(realPath, ONE_POLL_MS));
}

TEST_F(StubLibrary, UnavailableRealExtensionGivesClassNotAvailableAndLoadsNothing)
{
    loadStub();
    std::string serverKey = std::string(CLASS_KEY_4) + "\\InProcServer32";
    enum Fault { NO_FILE, NO_UNLOAD_EXPORT };
    struct Case {
        const char* what;
        Fault fault;
    } cases[] = {
        {"no qnshlex1.dll", NO_FILE},
        {"qnshlex1.dll without DllCanUnloadNow", NO_UNLOAD_EXPORT},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(copyFixture("qnshlex1.dll", realPath));
        ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, serverKey, stubPath));
        switch (c.fault) {
        case NO_FILE:
            ASSERT_TRUE(DeleteFileA(realPath.c_str()));
            break;
        case NO_UNLOAD_EXPORT:
            ASSERT_TRUE(copyFixture("no_unload\\qnshlex1.dll", realPath));
            break;
        }
        for (int attempt = 1; attempt <= 2; attempt++) {
            void* factory = nullptr;
            EXPECT_EQ(getClassObject(CLASS_ID_4, IID_IClassFactory, &factory),
                      CLASS_E_CLASSNOTAVAILABLE) << c.what << ", attempt " << attempt;
            EXPECT_FALSE(realLoaded()) << c.what << ", attempt " << attempt;
            EXPECT_EQ(canUnloadNow(), S_OK) << c.what;
            EXPECT_EQ(threadCount(), baseThreads) << c.what << ": a watcher was started";
        }
    }
}

// The real extension comes from the stub's own folder, whatever a registration names: the
// class registration seen through HKEY_CLASSES_ROOT merges in the user's own classes, which any
// program of the user can write, and an elevated process that loaded the stub must not load a
// library of the user's choosing. No registration is read at all, so a class registration naming
// another folder stands for every kind (Wine's HKEY_CLASSES_ROOT here does not merge the user's
// classes). Without any registration the stub still finds its real extension.
TEST_F(StubLibrary, RealExtensionComesFromTheStubsOwnFolder)
{
    std::string elsewhere = scratch / "Elsewhere\\";
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    ASSERT_TRUE(copyFixture("qnshlex1.dll", elsewhere + "qnshlex1.dll"));
    const std::string serverKey = std::string(CLASS_KEY_4) + "\\InProcServer32";
    struct Case {
        const char* what;
        bool registered;    // the class registered as served from the other folder
    } cases[] = {
        {"a registration naming another folder", true},
        {"no registration at all", false},
    };
    loadStub();
    // No SCOPED_TRACE here: its first use starts a thread of GoogleTest's own, which the count of
    // watcher threads would take for a watcher.
    for (const Case& c : cases) {
        removeKey(HKEY_CLASSES_ROOT, CLASS_KEY_4);
        if (c.registered) {
            ASSERT_TRUE(createKeyWithDefault(HKEY_CLASSES_ROOT, serverKey, elsewhere + "QNSHLSTB.DLL"));
        }
        IClassFactory* factory = requestFactory();
        EXPECT_NE(factory, nullptr) << c.what;
        EXPECT_TRUE(realLoaded()) << c.what;
        EXPECT_EQ(GetModuleHandleA((elsewhere + "qnshlex1.dll").c_str()), nullptr) << c.what;
        if (factory)
            factory->Release();
        // This load goes, with its watcher, before the next case.
        EXPECT_TRUE(waitUntilUnmapped(realPath, ONE_POLL_MS)) << c.what;
        EXPECT_TRUE(waitUntilUnmapped(elsewhere + "qnshlex1.dll", ONE_POLL_MS)) << c.what;
        EXPECT_TRUE(waitForThreadCount(baseThreads, 5000)) << c.what << ": the watcher stayed";
    }
}

// A stub loaded under a name that is not 12 characters long finds no real extension: its last
// 12 characters would reach into the folder's name ("Other\stub1.dll" gives "Othqnshlex1.dll"
// one folder up), which is not the real extension of this stub.
TEST_F(StubLibrary, StubUnderAnotherNameFindsNoRealExtension)
{
    std::string other = scratch / "Other\\";
    ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
    ASSERT_TRUE(copyFixture("QNSHLSTB.DLL", other + "stub1.dll"));
    ASSERT_TRUE(copyFixture("qnshlex1.dll", scratch / "Othqnshlex1.dll"));
    stubPath = other + "stub1.dll";
    loadStub();
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClassObject(CLASS_ID_4, IID_IClassFactory, (void**)&factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(GetModuleHandleA((scratch / "Othqnshlex1.dll").c_str()), nullptr);
    if (factory)
        factory->Release();
}

TEST_F(StubLibrary, RegisteredPathInCapitalsKeepsItsFolder)
{
    std::string folder = scratch / "Mixed Case Folder\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    install(folder, folder + "QNSHLSTB.DLL");
    loadStub();
    IClassFactory* factory = requestFactory();
    ASSERT_NE(factory, nullptr);
    HMODULE real = GetModuleHandleA("qnshlex1.dll");
    ASSERT_NE(real, nullptr);
    char loaded[MAX_PATH];
    DWORD length = GetModuleFileNameA(real, loaded, sizeof loaded);
    EXPECT_EQ(std::string(loaded, length), folder + "qnshlex1.dll");
    factory->Release();
}

struct FreeRequest {
    HMODULE module;
};

DWORD WINAPI freeLibraryThread(LPVOID parameter)
{
    FreeLibrary(((FreeRequest*)parameter)->module);
    return 0;
}

TEST_F(StubLibrary, FreeingTheStubWhileItsWatcherRunsReturnsAndLeavesNoCodeRunning)
{
    loadStub();
    IClassFactory* factory = requestFactory();
    ASSERT_NE(factory, nullptr);
    // The shell's last reference goes while the watcher waits: the call must come back.
    FreeRequest request = {stub};
    HANDLE freeing = CreateThread(nullptr, 0, freeLibraryThread, &request, 0, nullptr);
    ASSERT_NE(freeing, nullptr);
    EXPECT_EQ(WaitForSingleObject(freeing, 5000), WAIT_OBJECT_0) << "FreeLibrary did not return";
    CloseHandle(freeing);
    stub = nullptr;
    // The watcher's own reference keeps the stub's code mapped under it.
    EXPECT_NE(GetModuleHandleA(stubPath.c_str()), nullptr);
    factory->Release();
    // At the next poll the watcher unloads the real extension and then ends with the stub's last
    // reference; this process goes on.
    EXPECT_TRUE(waitUntilUnmapped(realPath, ONE_POLL_MS));
    EXPECT_TRUE(waitUntilUnmapped(stubPath, 5000));
    EXPECT_TRUE(waitForThreadCount(baseThreads, 5000));
}

} // namespace
