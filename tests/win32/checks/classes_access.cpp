// Test support for the administrator check (see classes_access.h).
#include "classes_access.h"

#include <aclapi.h>

#include <vector>

const char CLSID_PROBE_KEY[] = "CLSID\\{00000000-0000-0000-0000-000000000000}";

namespace {

const REGSAM DENIED_CLASSES_ACCESS = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
const char TEST_KEY_MARK[] = "Keep";  // the value every key of makeKeyGranting holds

bool keyExists(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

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
// when `deny`. Returns true when the key took the new list; *found (when given) tells whether
// the old list held the denial.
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
    SECURITY_DESCRIPTOR changed;
    ok = ok && InitializeSecurityDescriptor(&changed, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&changed, TRUE, fresh, FALSE) &&
         RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &changed) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// True when the probe key exists and carries the tests' mark.
bool testProbeKeyThere()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    bool marked = RegQueryValueExA(key, TEST_KEY_MARK, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return marked;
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
    : ok_(!keyExists(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY) && makeKeyGranting(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY, KEY_READ))
{
}

ReadOnlyProbeKey::~ReadOnlyProbeKey()
{
    if (ok_)
        RegDeleteKeyA(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY);
}

std::string removeClassesAccessLeftovers(bool* removed)
{
    *removed = true;
    std::string found;
    bool denied = false;
    bool rewritten = rewriteClassesAccess(false, &denied);
    if (denied) {
        found += "an access-denied entry on HKEY_CLASSES_ROOT\\CLSID (ClassesWriteDenied)";
        *removed = rewritten;
    }
    if (testProbeKeyThere()) {
        found += std::string(found.empty() ? "" : "; ") + "HKEY_CLASSES_ROOT\\" + CLSID_PROBE_KEY +
                 " made by a test (it holds \"" + TEST_KEY_MARK + "\")";
        *removed = *removed && RegDeleteKeyA(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY) == ERROR_SUCCESS;
    }
    return found;
}
