// Test support for the administrator check (see classes_access.h).
#include "classes_access.h"

#include <aclapi.h>

#include <vector>

const char CLSID_PROBE_KEY[] = "CLSID\\{00000000-0000-0000-0000-000000000000}";

bool keyExists(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

namespace {

const REGSAM DENIED_CLASSES_ACCESS = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
const char TEST_KEY_MARK[] = "Keep";  // the value every key of makeKeyGranting holds
const char BY_A_TEST[] = ", left by an interrupted administrator-check test (e2e.checks, qn_checks_tests)";
const char CHECK_TEST_KEY_PREFIX[] = "QnCheckTest-";  // below HKEY_CURRENT_USER\Software

// Writes the everyone group's identifier (S-1-1-0) into `sid`, which has room for it.
PSID everyoneSid(BYTE (&sid)[16])
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    static_assert(sizeof sid >= 12, "a SID with one sub-authority takes 12 bytes");
    if (!InitializeSid(sid, &world, 1))
        return nullptr;
    *GetSidSubAuthority(sid, 0) = SECURITY_WORLD_RID;
    return sid;
}

// True for the entry that ClassesWriteDenied puts in front of the access list.
bool isClassesDenial(const ACE_HEADER* header, PSID everyone)
{
    if (header->AceType != ACCESS_DENIED_ACE_TYPE)
        return false;
    const ACCESS_DENIED_ACE* ace = reinterpret_cast<const ACCESS_DENIED_ACE*>(header);
    return ace->Mask == DENIED_CLASSES_ACCESS &&
           EqualSid(const_cast<DWORD*>(&ace->SidStart), everyone);
}

// Rewrites the access list of HKEY_CLASSES_ROOT\CLSID: without the denial, then with it in front
// when `deny`; a list that holds no denial is not written when none is to be put in. Returns true
// when the key has the list asked for; *found (when given) tells whether the old list held the
// denial.
bool rewriteClassesAccess(bool deny, bool* found = nullptr)
{
    BYTE sidBuffer[16];
    PSID everyone = everyoneSid(sidBuffer);
    HKEY key;
    if (!everyone || RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, READ_CONTROL | WRITE_DAC, &key) != ERROR_SUCCESS)
        return false;
    std::vector<BYTE> descriptor(4096);
    DWORD size = static_cast<DWORD>(descriptor.size());
    BOOL present = FALSE, defaulted = FALSE;
    PACL old = nullptr;
    bool ok = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size) == ERROR_SUCCESS &&
              GetSecurityDescriptorDacl(descriptor.data(), &present, &old, &defaulted) && present && old;
    std::vector<BYTE> list(ok ? old->AclSize + sizeof(ACCESS_DENIED_ACE) + sizeof sidBuffer : 0);
    PACL fresh = reinterpret_cast<PACL>(list.data());
    ok = ok && InitializeAcl(fresh, static_cast<DWORD>(list.size()), ACL_REVISION) &&
         (!deny || AddAccessDeniedAce(fresh, ACL_REVISION, DENIED_CLASSES_ACCESS, everyone));
    bool denied = false;
    for (DWORD i = 0; ok && i < old->AceCount; i++) {
        ACE_HEADER* header = nullptr;
        ok = GetAce(old, i, reinterpret_cast<void**>(&header));
        if (ok && isClassesDenial(header, everyone))
            denied = true;
        else
            ok = ok && AddAce(fresh, ACL_REVISION, MAXDWORD, header, header->AceSize);
    }
    if (found)
        *found = denied;
    if (ok && !deny && !denied) {   // nothing to take away: the list is left as it is
        RegCloseKey(key);
        return true;
    }
    SECURITY_DESCRIPTOR changed;
    ok = ok && InitializeSecurityDescriptor(&changed, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&changed, TRUE, fresh, FALSE) &&
         RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &changed) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// What a key holds, as far as the clean-up cares.
enum class KeyContent { Missing, Marked, Empty, Other };

KeyContent keyContent(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return KeyContent::Missing;
    DWORD subkeys = 0, values = 0;
    bool counted = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                    nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    bool marked = RegQueryValueExA(key, TEST_KEY_MARK, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (marked)
        return KeyContent::Marked;
    return counted && subkeys == 0 && values == 0 ? KeyContent::Empty : KeyContent::Other;
}

// True for a key that a test made (it carries the mark) or that holds nothing.
bool madeByATest(HKEY root, const std::string& path)
{
    KeyContent content = keyContent(root, path);
    return content == KeyContent::Marked || content == KeyContent::Empty;
}

// Removes HKEY_CURRENT_USER\Software\`name` when it and each key below it was made by a test or
// holds nothing (the probe tests make it with the mark, or as the parent of a marked key);
// true when it did.
bool removeCheckTestKey(const std::string& name)
{
    std::string path = "Software\\" + name;
    HKEY key;
    DWORD values = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool known = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                  nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                 (values == 0 || keyContent(HKEY_CURRENT_USER, path) == KeyContent::Marked);
    std::vector<std::string> subkeys;
    char subkey[256];
    for (DWORD index = 0; RegEnumKeyA(key, index, subkey, sizeof subkey) == ERROR_SUCCESS; ++index)
        subkeys.push_back(path + "\\" + subkey);
    RegCloseKey(key);
    for (const std::string& below : subkeys)
        known = known && madeByATest(HKEY_CURRENT_USER, below) &&
                RegDeleteKeyA(HKEY_CURRENT_USER, below.c_str()) == ERROR_SUCCESS;
    return known && RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()) == ERROR_SUCCESS;
}

// Removes the keys HKEY_CURRENT_USER\Software\QnCheckTest-* that removeCheckTestKey takes;
// returns how many it removed.
int removeCheckTestKeys()
{
    HKEY software;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &software) != ERROR_SUCCESS)
        return 0;
    std::vector<std::string> names;
    char name[256];
    for (DWORD index = 0; RegEnumKeyA(software, index, name, sizeof name) == ERROR_SUCCESS; ++index)
        if (strncmp(name, CHECK_TEST_KEY_PREFIX, sizeof CHECK_TEST_KEY_PREFIX - 1) == 0)
            names.push_back(name);
    RegCloseKey(software);
    int removed = 0;
    for (const std::string& key : names)
        removed += removeCheckTestKey(key) ? 1 : 0;
    return removed;
}

}  // namespace

bool makeKeyGranting(HKEY root, const std::string& path, REGSAM access)
{
    HKEY key;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | WRITE_DAC, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(key, TEST_KEY_MARK, 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2) == ERROR_SUCCESS;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    EXPLICIT_ACCESSA grant = {};
    grant.grfAccessPermissions = access | DELETE;
    grant.grfAccessMode = SET_ACCESS;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.ptstrName = static_cast<LPSTR>(everyone);
    PACL acl = nullptr;
    SECURITY_DESCRIPTOR descriptor;
    ok = ok && everyone && SetEntriesInAclA(1, &grant, nullptr, &acl) == ERROR_SUCCESS &&
         InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
         RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
    RegCloseKey(key);
    LocalFree(acl);
    if (everyone)
        FreeSid(everyone);
    return ok;
}

std::string keyValues(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    std::string all;
    char name[256];
    BYTE data[256];
    for (DWORD index = 0;; ++index) {
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS)
            break;
        data[dataSize] = 0;
        all += std::string(name) + "=" + reinterpret_cast<char*>(data) + "\n";
    }
    RegCloseKey(key);
    return all;
}

ClassesWriteDenied::ClassesWriteDenied() : ok_(rewriteClassesAccess(true)) {}

ClassesWriteDenied::~ClassesWriteDenied() { rewriteClassesAccess(false); }

ReadOnlyProbeKey::ReadOnlyProbeKey()
{
    if (keyExists(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY)) {
        failure_ = "a key of the probe's name was already there (left alone)";
        return;
    }
    if (!makeKeyGranting(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY, KEY_READ)) {
        RegDeleteKeyA(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY);   // whatever part of it was made
        failure_ = "the read-only probe key could not be made";
        return;
    }
    made_ = true;
}

ReadOnlyProbeKey::~ReadOnlyProbeKey()
{
    if (made_)
        RegDeleteKeyA(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY);
}

std::string removeClassesAccessLeftovers(bool* removed)
{
    *removed = true;
    std::string found;
    auto add = [&found](const std::string& what) { found += (found.empty() ? "" : "; ") + what; };
    bool denied = false;
    bool rewritten = rewriteClassesAccess(false, &denied);
    if (denied) {
        add(std::string("an access-denied entry on HKEY_CLASSES_ROOT\\CLSID (ClassesWriteDenied)") + BY_A_TEST);
        *removed = rewritten;
    }
    std::string probe = std::string("HKEY_CLASSES_ROOT\\") + CLSID_PROBE_KEY;
    KeyContent content = keyContent(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY);
    if (content == KeyContent::Marked)
        add(probe + " made by a test (it holds \"" + TEST_KEY_MARK + "\")" + BY_A_TEST);
    else if (content == KeyContent::Empty)
        add("the empty " + probe + ", the administrator probe's key, left by a SETUP.EXE ended "
            "between making and removing it");
    if (content == KeyContent::Marked || content == KeyContent::Empty)
        *removed = *removed && RegDeleteKeyA(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY) == ERROR_SUCCESS;
    // The probe tests' own keys below HKEY_CURRENT_USER\Software: only named, since nothing fails
    // for them; one that cannot be removed stays.
    int testKeys = removeCheckTestKeys();
    if (testKeys)
        add(std::to_string(testKeys) + " HKEY_CURRENT_USER\\Software\\" + CHECK_TEST_KEY_PREFIX +
            "* key(s), left by interrupted runs of qn_checks_tests (CanWriteUnderKey)");
    return found;
}
