// Test support for the administrator check: HKEY_CLASSES_ROOT\CLSID made unwritable, or the probe's
// own key there made read-only, as a user without administrative rights meets them; keys with an
// access list of the test's; and the removal of what an interrupted run left behind.
//
// Both records change what every SETUP.EXE run and every class registration of the prefix meets,
// so a run killed while one is in force would break the other suites with no pointer to the
// cause. Each suite that writes class registrations therefore links qn_classes_writable, whose
// global set-up removes such a leftover and says so before the first test.
#pragma once
#include <windows.h>

#include <string>

// True when `root`\`path` exists (opened for reading).
bool keyExists(HKEY root, const std::string& path);

// The administrator probe's key below HKEY_CLASSES_ROOT.
extern const char CLSID_PROBE_KEY[];  // "CLSID\{00000000-0000-0000-0000-000000000000}"

// Creates `root`\`path` with one value "Keep"="1", then gives it an access list that grants
// `access` to everyone (and DELETE, so that the test can remove it again). The list is set on the
// made key (RegSetKeySecurity): Wine leaves out the security attributes of RegCreateKeyEx, but
// enforces a list set afterwards, as Windows does.
bool makeKeyGranting(HKEY root, const std::string& path, REGSAM access);

// The key's values as "name=text" lines in the registry's order; "(no key)" when it is missing.
std::string keyValues(HKEY root, const std::string& path);

// Denies everyone the right to set values in HKEY_CLASSES_ROOT\CLSID and to make keys below it
// (in this program's view of the registry) for the life of the record: an access-denied entry in
// front of the key's access list, which Wine enforces as Windows does. Reading stays allowed.
class ClassesWriteDenied {
public:
    ClassesWriteDenied();
    ~ClassesWriteDenied();
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// A key of the probe's name below HKEY_CLASSES_ROOT\CLSID, made by makeKeyGranting with read
// access only, for the life of the record: the probe can neither set its value there nor replace
// the key. failure() tells why there is none ("" when there is): such a key was already there
// (it is left alone), or it could not be made (what was made of it is removed again).
class ReadOnlyProbeKey {
public:
    ReadOnlyProbeKey();
    ~ReadOnlyProbeKey();
    bool ok() const { return made_; }
    const char* failure() const { return failure_; }

private:
    bool made_ = false;
    const char* failure_ = "";
};

// Removes what an interrupted run left: the denial on HKEY_CLASSES_ROOT\CLSID, a probe key there
// that carries the tests' "Keep" value or is empty (the only kind SETUP.EXE's probe makes, left
// when it was ended between making and removing it), and the probe tests' marked keys
// HKEY_CURRENT_USER\Software\QnCheckTest-*. Returns what it removed, each with who left it (""
// when nothing); sets *removed to false when something on HKEY_CLASSES_ROOT\CLSID could not be
// removed.
std::string removeClassesAccessLeftovers(bool* removed);
