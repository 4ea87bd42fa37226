// The administrator probe: its answer, and that it leaves no key or value behind.
#include <gtest/gtest.h>
#include <stdio.h>
#include "classes_access.h"
#include "environment_checks.h"

namespace {

// Name of the probe key that canWriteUnderKey is asked to make below the test's parent key. The
// tests also join it to the parent path to find that key afterwards.
const char PROBE_KEY[] = "{00000000-0000-0000-0000-000000000000}";
// After each case this text must appear nowhere in the probe key's listed values, whether or not
// the probe key existed before the call.
const char PROBE_VALUE[] = "X13D5SY3FG7QN";

// True when a key made with read access only refuses to be opened for writing here.
bool readOnlyKeysAreEnforced(HKEY root, const std::string& path)
{
    HKEY key;
    // Asking for KEY_SET_VALUE is the write test. A refused open means read-only access is
    // enforced. A granted handle is closed and reported as not enforced, because the read-only
    // cases would then prove nothing.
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
        // Skips rather than fails, and leaves cleanUp_ false so that TearDown never deletes a key
        // the system already had.
        if (keyExists(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY))
            GTEST_SKIP() << "this system has a key of the probe's name; the test leaves it alone";
        cleanUp_ = true;
    }
    void TearDown() override
    {
        // Deletes the probe key only when SetUp found none. This also removes the key the second
        // test makes itself.
        if (cleanUp_)
            RegDeleteKeyA(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY);
    }
    bool cleanUp_ = false;
};

TEST_F(AdminProbe, WithoutTheProbeKeyAnswersWritableAndLeavesNoKey)
{
    EXPECT_FALSE(lacksAdminRights());
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY));
}

TEST_F(AdminProbe, WithTheProbeKeyAnswersWritableAndLeavesItAsItWas)
{
    // The key gets KEY_ALL_ACCESS so that the probe can write there. It must come out holding
    // exactly the Keep=1 value it was made with.
    ASSERT_TRUE(makeKeyGranting(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY, KEY_ALL_ACCESS));
    EXPECT_FALSE(lacksAdminRights());
    EXPECT_EQ("Keep=1\n", keyValues(HKEY_CLASSES_ROOT, CLSID_PROBE_KEY));
}

// ---- canWriteUnderKey on keys of this test

enum class Parent { Missing, Writable, ReadOnly };
enum class Probe { Absent, Present, PresentReadOnly };

// One row of the table: the parent key's state, the probe key's state before the call, and the
// answer canWriteUnderKey must give.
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
        // The process id makes the parent key's name unique to this test process, so concurrent
        // runs under HKEY_CURRENT_USER do not share keys.
        snprintf(name, sizeof name, "Software\\QnCheckTest-%lu", GetCurrentProcessId());
        parent_ = name;
        probe_ = parent_ + "\\" + PROBE_KEY;
    }
    void TearDown() override
    {
        // The probe is deleted before its parent because RegDeleteKeyA cannot remove a key that
        // still has subkeys. A delete of a key that was never made simply fails.
        RegDeleteKeyA(HKEY_CURRENT_USER, probe_.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, parent_.c_str());
    }
    std::string parent_, probe_;
};

TEST_P(CanWriteUnderKey, AnswersAndLeavesNoTrace)
{
    const ProbeCase& c = GetParam();
    if (c.parent != Parent::Missing) {
        ASSERT_TRUE(makeKeyGranting(HKEY_CURRENT_USER, parent_,
                            c.parent == Parent::ReadOnly ? KEY_READ : KEY_ALL_ACCESS));
    }
    if (c.probe != Probe::Absent) {
        ASSERT_TRUE(makeKeyGranting(HKEY_CURRENT_USER, probe_,
                            c.probe == Probe::PresentReadOnly ? KEY_READ : KEY_ALL_ACCESS));
    }
    // The read-only rows mean something only where the registry refuses the write. Otherwise the
    // case fails here, instead of canWriteUnderKey passing for the wrong reason.
    if (c.parent == Parent::ReadOnly) {
        ASSERT_TRUE(readOnlyKeysAreEnforced(HKEY_CURRENT_USER, parent_)) << "the read-only key can be written";
    }
    if (c.probe == Probe::PresentReadOnly) {
        ASSERT_TRUE(readOnlyKeysAreEnforced(HKEY_CURRENT_USER, probe_)) << "the read-only key can be written";
    }

    // The parent path and the probe name are passed separately. In the ProbeReadOnly row the
    // answer must be false even though the parent itself is writable.
    EXPECT_EQ(c.writable, canWriteUnderKey(HKEY_CURRENT_USER, parent_.c_str(), PROBE_KEY));

    // A probe key that was absent must be gone afterwards. One that existed must keep exactly its
    // Keep=1 value.
    if (c.probe == Probe::Absent) {
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, probe_));
    } else {
        EXPECT_EQ("Keep=1\n", keyValues(HKEY_CURRENT_USER, probe_));
    }
    if (c.parent != Parent::Missing) {
        EXPECT_EQ("Keep=1\n", keyValues(HKEY_CURRENT_USER, parent_));
    }
    EXPECT_EQ(std::string::npos, keyValues(HKEY_CURRENT_USER, probe_).find(PROBE_VALUE));
}

// The lambda names each instance after its row, for example
// Keys/CanWriteUnderKey.AnswersAndLeavesNoTrace/ProbeReadOnly.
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
