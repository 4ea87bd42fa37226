// qnshlex1.dll, the stand-in of the product's real shell extension: an in-process server whose
// class factory makes plain objects. It may be unloaded (DllCanUnloadNow says S_OK) once no
// factory, object or server lock is outstanding, so whoever holds its factory steers that answer.
// Interfaces in their C layout: a record whose first field points at a table of procedures.
#define CINTERFACE
#include <windows.h>
#include <objbase.h>

// Outstanding factory references, objects and IClassFactory::LockServer locks together.
static LONG moduleReferences;

// An object that the factory hands out: IUnknown only.
struct ExtensionObject {
    IUnknownVtbl* vtable;   // first, as COM lays out an interface pointer
    LONG references;
};

// The one class factory of the library; its references count towards moduleReferences.
struct ExtensionFactory {
    IClassFactoryVtbl* vtable;
};

// IUnknown::QueryInterface of an object: IUnknown alone. Returns S_OK with an added reference,
// or E_NOINTERFACE with *out null.
static HRESULT STDMETHODCALLTYPE objectQueryInterface(IUnknown* self, REFIID interfaceId, void** out)
{
    if (!out)
        return E_POINTER;
    if (!IsEqualIID(interfaceId, IID_IUnknown)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = self;
    self->lpVtbl->AddRef(self);
    return S_OK;
}

// Returns the object's new reference count.
static ULONG STDMETHODCALLTYPE objectAddRef(IUnknown* self)
{
    return (ULONG)InterlockedIncrement(&((ExtensionObject*)self)->references);
}

// Returns the object's new reference count; at 0 the object is freed and leaves the module count.
static ULONG STDMETHODCALLTYPE objectRelease(IUnknown* self)
{
    ExtensionObject* object = (ExtensionObject*)self;
    LONG left = InterlockedDecrement(&object->references);
    if (left == 0) {
        HeapFree(GetProcessHeap(), 0, object);
        InterlockedDecrement(&moduleReferences);
    }
    return (ULONG)left;
}

static IUnknownVtbl objectVtable = {objectQueryInterface, objectAddRef, objectRelease};

// IUnknown::QueryInterface of the factory: IUnknown and IClassFactory. Returns S_OK with an added
// reference, or E_NOINTERFACE with *out null.
static HRESULT STDMETHODCALLTYPE factoryQueryInterface(IClassFactory* self, REFIID interfaceId,
                                                       void** out)
{
    if (!out)
        return E_POINTER;
    if (!IsEqualIID(interfaceId, IID_IUnknown) && !IsEqualIID(interfaceId, IID_IClassFactory)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = self;
    self->lpVtbl->AddRef(self);
    return S_OK;
}

// Returns 2: the factory is static and only counts towards the module.
static ULONG STDMETHODCALLTYPE factoryAddRef(IClassFactory*)
{
    InterlockedIncrement(&moduleReferences);
    return 2;
}

// Returns 1: the factory is static and only leaves the module count.
static ULONG STDMETHODCALLTYPE factoryRelease(IClassFactory*)
{
    InterlockedDecrement(&moduleReferences);
    return 1;
}

// IClassFactory::CreateInstance: a new object without aggregation. Returns its QueryInterface
// result, CLASS_E_NOAGGREGATION, E_OUTOFMEMORY or E_POINTER.
static HRESULT STDMETHODCALLTYPE factoryCreateInstance(IClassFactory*, IUnknown* outer,
                                                       REFIID interfaceId, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ExtensionObject* object = (ExtensionObject*)HeapAlloc(GetProcessHeap(), 0, sizeof *object);
    if (!object)
        return E_OUTOFMEMORY;
    object->vtable = &objectVtable;
    object->references = 1;
    InterlockedIncrement(&moduleReferences);
    IUnknown* unknown = (IUnknown*)object;
    HRESULT result = objectQueryInterface(unknown, interfaceId, out);
    objectRelease(unknown);   // the caller's reference, if any, is the only one left
    return result;
}

// IClassFactory::LockServer: a lock keeps the library loaded like an object does. Returns S_OK.
static HRESULT STDMETHODCALLTYPE factoryLockServer(IClassFactory*, BOOL lock)
{
    if (lock)
        InterlockedIncrement(&moduleReferences);
    else
        InterlockedDecrement(&moduleReferences);
    return S_OK;
}

static IClassFactoryVtbl factoryVtable = {
    factoryQueryInterface, factoryAddRef, factoryRelease, factoryCreateInstance, factoryLockServer,
};
static ExtensionFactory extensionFactory = {&factoryVtable};

// Hands out the class factory for any class id (the stub forwards only what it serves). Returns
// its QueryInterface result, or E_POINTER.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID interfaceId, void** out)
{
    if (!out)
        return E_POINTER;
    return factoryQueryInterface((IClassFactory*)&extensionFactory, interfaceId, out);
}

// Counts one unload question on the semaphore "qnshlex1-unload-questions-<process id>" when a
// test of this process made one, so that the test can wait for the stub's polls instead of for
// a time. Nothing happens without it.
static void countUnloadQuestion()
{
    char name[48] = "qnshlex1-unload-questions-";
    char digits[11];
    int count = 0;
    for (DWORD id = GetCurrentProcessId(); count == 0 || id != 0; id /= 10)
        digits[count++] = (char)('0' + id % 10);
    char* end = name + lstrlenA(name);
    while (count > 0)
        *end++ = digits[--count];
    *end = '\0';
    HANDLE counter = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, name);
    if (counter) {
        ReleaseSemaphore(counter, 1, nullptr);
        CloseHandle(counter);
    }
}

// Returns S_OK when no factory reference, object or lock is outstanding, S_FALSE otherwise. The
// variant built without it stands for an extension that lacks the export.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow(void)
{
    countUnloadQuestion();
    return moduleReferences == 0 ? S_OK : S_FALSE;
}
