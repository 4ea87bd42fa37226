// The administrator probe: its answer, and that it leaves no key or value behind.
#include <gtest/gtest.h>
#include <aclapi.h>
#include <stdio.h>
#include "check_support.h"
#include "environment_checks.h"

namespace {

const char PROBE_KEY[] = "{00000000-0000-0000-0000-000000000000}";
const char PROBE_VALUE[] = "X13D5SY3FG7QN";
const char CLSID_PROBE[] = "CLSID\\{00000000-0000-0000-0000-000000000000}";

bool keyExists(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Returns the key's values as "name=text" lines, sorted as the registry lists them.
std::string valuesOf(HKEY root, const std::string& path)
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

// Creates `path` with one value "Keep"="1", then gives it an access list that grants `access` to
// everyone (and DELETE, so that the test can remove it again). The list is set on the made key
// (RegSetKeySecurity): Wine leaves out the security attributes of RegCreateKeyEx, but enforces a
// list set afterwards, as Windows does.
bool makeKey(HKEY root, const std::string& path, REGSAM access)
{
    HKEY key;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | WRITE_DAC, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(key, "Keep", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2) == ERROR_SUCCESS;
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
    ok = ok && SetEntriesInAclA(1, &grant, nullptr, &acl) == ERROR_SUCCESS &&
         InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
         RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
    RegCloseKey(key);
    LocalFree(acl);
    FreeSid(everyone);
    return ok;
}

// True when a key made with read access only refuses to be opened for writing here.
bool readOnlyKeysAreEnforced(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return true;
    RegCloseKey(key);
    return false;
}

// ---- the probe below HKEY_CLASSES_ROOT\CLSID (this prefix's user may write there)

class AdminProbe : public testing::Test {
protected:
    void SetUp() override
    {
        ClassesWriteDenied::removeLeftover();
        if (keyExists(HKEY_CLASSES_ROOT, CLSID_PROBE))
            GTEST_SKIP() << "this system has a key of the probe's name; the test leaves it alone";
        cleanUp_ = true;
    }
    void TearDown() override
    {
        if (cleanUp_)
            RegDeleteKeyA(HKEY_CLASSES_ROOT, CLSID_PROBE);
    }
    bool cleanUp_ = false;
};

TEST_F(AdminProbe, WithoutTheProbeKeyAnswersWritableAndLeavesNoKey)
{
    EXPECT_FALSE(lacksAdminRights());
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, CLSID_PROBE));
}

TEST_F(AdminProbe, WithTheProbeKeyAnswersWritableAndLeavesItAsItWas)
{
    ASSERT_TRUE(makeKey(HKEY_CLASSES_ROOT, CLSID_PROBE, KEY_ALL_ACCESS));
    EXPECT_FALSE(lacksAdminRights());
    EXPECT_EQ("Keep=1\n", valuesOf(HKEY_CLASSES_ROOT, CLSID_PROBE));
}

// ---- canWriteUnderKey on keys of this test

enum class Parent { Missing, Writable, ReadOnly };
enum class Probe { Absent, Present, PresentReadOnly };

struct ProbeCase {
    const char* name;
    Parent parent;
    Probe probe;
    bool writable;        // the expected answer
};

class CanWriteUnderKey : public testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override
    {
        char name[64];
        snprintf(name, sizeof name, "Software\\QnCheckTest-%lu", GetCurrentProcessId());
        parent_ = name;
        probe_ = parent_ + "\\" + PROBE_KEY;
    }
    void TearDown() override
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, probe_.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, parent_.c_str());
    }
    std::string parent_, probe_;
};

TEST_P(CanWriteUnderKey, AnswersAndLeavesNoTrace)
{
    const ProbeCase& c = GetParam();
    if (c.parent != Parent::Missing) {
        ASSERT_TRUE(makeKey(HKEY_CURRENT_USER, parent_,
                            c.parent == Parent::ReadOnly ? KEY_READ : KEY_ALL_ACCESS));
    }
    if (c.probe != Probe::Absent) {
        ASSERT_TRUE(makeKey(HKEY_CURRENT_USER, probe_,
                            c.probe == Probe::PresentReadOnly ? KEY_READ : KEY_ALL_ACCESS));
    }
    if (c.parent == Parent::ReadOnly) {
        ASSERT_TRUE(readOnlyKeysAreEnforced(HKEY_CURRENT_USER, parent_)) << "the read-only key can be written";
    }
    if (c.probe == Probe::PresentReadOnly) {
        ASSERT_TRUE(readOnlyKeysAreEnforced(HKEY_CURRENT_USER, probe_)) << "the read-only key can be written";
    }

    EXPECT_EQ(c.writable, canWriteUnderKey(HKEY_CURRENT_USER, parent_.c_str(), PROBE_KEY));

    if (c.probe == Probe::Absent) {
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, probe_));
    } else {
        EXPECT_EQ("Keep=1\n", valuesOf(HKEY_CURRENT_USER, probe_));
    }
    if (c.parent != Parent::Missing) {
        EXPECT_EQ("Keep=1\n", valuesOf(HKEY_CURRENT_USER, parent_));
    }
    EXPECT_EQ(std::string::npos, valuesOf(HKEY_CURRENT_USER, probe_).find(PROBE_VALUE));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CanWriteUnderKey,
    testing::Values(ProbeCase{"ParentMissing", Parent::Missing, Probe::Absent, false},
                    ProbeCase{"ProbeCreatedAndDeleted", Parent::Writable, Probe::Absent, true},
                    ProbeCase{"ValueWrittenAndDeleted", Parent::Writable, Probe::Present, true},
                    ProbeCase{"ParentReadOnly", Parent::ReadOnly, Probe::Absent, false},
                    // An existing probe key that cannot be written is never deleted.
                    ProbeCase{"ProbeReadOnly", Parent::Writable, Probe::PresentReadOnly, false}),
    [](const testing::TestParamInfo<ProbeCase>& p) { return std::string(p.param.name); });

}  // namespace
