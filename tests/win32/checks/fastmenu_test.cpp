// The Fastmenu tray program: the handle read from the registry, and the close command sent to it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <memory>
#include "check_support.h"
#include "environment_checks.h"
#include "system_calls.h"

namespace {

const char FASTMENU_KEY[] = "Software\\Mirvane\\Quarno\\Quarno";
const char FASTMENU_VALUE[] = "Fastmenu Window Handle";
const char FASTMENU_ATOM[] = "Quarno Fastmenu Active";
constexpr DWORD REPLY_BOUND_MS = 20000;  // the setup's bound of 5 s with room for a slow machine

std::string decimal(HWND window)
{
    char text[16];
    snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(window)));
    return text;
}

struct ValueCase {
    const char* name;
    DWORD type;
    std::string data;      // the value's bytes as stored
    ULONG_PTR handle;      // what readFastmenuWindow gives
};

class ReadFastmenuWindow : public testing::TestWithParam<ValueCase> {};

TEST_P(ReadFastmenuWindow, ParsesTheValue)
{
    const ValueCase& c = GetParam();
    SavedRegistryValue value(HKEY_CURRENT_USER, FASTMENU_KEY, FASTMENU_VALUE);
    ASSERT_TRUE(value.set(c.type, c.data.data(), static_cast<DWORD>(c.data.size())));
    EXPECT_EQ(c.handle, reinterpret_cast<ULONG_PTR>(readFastmenuWindow()));
}

const std::string ZEROS_THEN_42 = std::string(29, '0') + "42";  // 31 bytes

INSTANTIATE_TEST_SUITE_P(
    Values, ReadFastmenuWindow,
    testing::Values(
        ValueCase{"Decimal", REG_SZ, std::string("123456", 7), 123456},
        ValueCase{"BlanksAndSign", REG_SZ, std::string("  +77abc", 9), 77},
        ValueCase{"Negative", REG_SZ, std::string("-12", 4), static_cast<ULONG_PTR>(0u - 12u)},
        ValueCase{"NotDecimal", REG_SZ, std::string("0x1A2B", 7), 0},
        ValueCase{"Letters", REG_SZ, std::string("abc", 4), 0},
        ValueCase{"Empty", REG_SZ, std::string(1, '\0'), 0},
        // 31 bytes and no terminator: read whole and terminated after them.
        ValueCase{"FullWithoutTerminator", REG_BINARY, ZEROS_THEN_42, 42},
        // 32 bytes do not fit beside a terminator: the value is not read at all.
        ValueCase{"TooLong", REG_SZ, ZEROS_THEN_42 + std::string(1, '\0'), 0},
        ValueCase{"AnyType", REG_DWORD, std::string("25\0\0", 4), 25}),
    [](const testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.name); });

TEST(ReadFastmenuWindowKey, MissingValueGivesNone)
{
    SavedRegistryValue value(HKEY_CURRENT_USER, FASTMENU_KEY, FASTMENU_VALUE);
    ASSERT_TRUE(value.setText("1"));
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, FASTMENU_KEY, 0, KEY_SET_VALUE, &key));
    RegDeleteValueA(key, FASTMENU_VALUE);
    RegCloseKey(key);
    EXPECT_EQ(nullptr, readFastmenuWindow());
}

// ---- closeFastmenu

class CloseFastmenu : public testing::Test {
protected:
    CloseFastmenu() : value_(HKEY_CURRENT_USER, FASTMENU_KEY, FASTMENU_VALUE) {}
    ~CloseFastmenu() override
    {
        if (atom_)
            GlobalDeleteAtom(atom_);
    }
    void announce() { atom_ = GlobalAddAtomA(FASTMENU_ATOM); }
    bool record(const std::string& text) { return value_.setText(text); }

    static bool gotCloseCommand(const TestWindow& window)
    {
        for (const ReceivedMessage& m : window.received())
            if (m.message == WM_COMMAND && m.wParam == 3 && m.lParam == 0)
                return true;
        return false;
    }

    SavedRegistryValue value_;
    ATOM atom_ = 0;
};

// The tray program has handled the command by the time the setup goes on.
TEST_F(CloseFastmenu, SendsCommand3ToTheRecordedWindow)
{
    TestWindow tray("QnTestFastmenu", "Fastmenu");
    announce();
    ASSERT_TRUE(record(decimal(tray.handle())));
    closeFastmenu();
    std::vector<ReceivedMessage> got = tray.received();
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(gotCloseCommand(tray));
}

TEST_F(CloseFastmenu, WithoutTheAtomSendsNothing)
{
    TestWindow tray("QnTestFastmenu", "Fastmenu");
    ASSERT_TRUE(record(decimal(tray.handle())));
    closeFastmenu();
    EXPECT_TRUE(tray.received().empty());
}

TEST_F(CloseFastmenu, NonDecimalValueSendsNothing)
{
    TestWindow tray("QnTestFastmenu", "Fastmenu");
    announce();
    char hex[16];
    snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(tray.handle())));
    ASSERT_TRUE(record(hex));
    closeFastmenu();
    EXPECT_TRUE(tray.received().empty());
}

// A stale value may name a child window of another program: it is not the tray program's.
TEST_F(CloseFastmenu, ChildWindowIsNotSentTo)
{
    TestWindow other("QnTestOther", "Other program");
    TestWindow child("QnTestChild", "", other.handle());
    ASSERT_NE(nullptr, child.handle());
    announce();
    ASSERT_TRUE(record(decimal(child.handle())));
    closeFastmenu();
    EXPECT_TRUE(child.received().empty());
    EXPECT_TRUE(other.received().empty());
}

// Nor is a message-only window of another program, which has no child style either.
TEST_F(CloseFastmenu, MessageOnlyWindowIsNotSentTo)
{
    TestWindow hidden("QnTestMessageOnly", "", HWND_MESSAGE);
    ASSERT_NE(nullptr, hidden.handle());
    announce();
    ASSERT_TRUE(record(decimal(hidden.handle())));
    closeFastmenu();
    EXPECT_TRUE(hidden.received().empty());
}

// Windows 95 and NT 4.0 lack GetAncestor: there the child style alone tells a top-level window.
TEST_F(CloseFastmenu, WithoutGetAncestorTheStyleDecides)
{
    static const char* const WITHOUT_GET_ANCESTOR[] = {"GetAncestor", nullptr};
    TestWindow other("QnTestOther", "Other program");
    TestWindow child("QnTestChild", "", other.handle());
    TestWindow tray("QnTestFastmenu", "Fastmenu");
    ASSERT_NE(nullptr, child.handle());
    announce();
    refuseSystemCalls(WITHOUT_GET_ANCESTOR);
    EXPECT_TRUE(record(decimal(child.handle())));
    closeFastmenu();
    EXPECT_TRUE(record(decimal(tray.handle())));
    closeFastmenu();
    refuseSystemCalls(nullptr);
    EXPECT_TRUE(child.received().empty());
    EXPECT_TRUE(other.received().empty());
    EXPECT_TRUE(gotCloseCommand(tray));
}

TEST_F(CloseFastmenu, StaleHandleIsNotSentTo)
{
    HWND gone;
    {
        TestWindow tray("QnTestFastmenu", "Fastmenu");
        gone = tray.handle();
    }
    ASSERT_FALSE(IsWindow(gone));
    TestWindow bystander("QnTestFastmenu", "Fastmenu");
    announce();
    ASSERT_TRUE(record(decimal(gone)));
    closeFastmenu();
    EXPECT_TRUE(bystander.received().empty());
}

// The behaviour is a time limit: a tray program that no longer answers is given up on.
TEST_F(CloseFastmenu, HungWindowIsGivenUpOn)
{
    TestWindow tray("QnTestFastmenu", "Fastmenu");
    announce();
    ASSERT_TRUE(record(decimal(tray.handle())));
    tray.hang();
    DWORD start = GetTickCount();
    closeFastmenu();
    DWORD waited = GetTickCount() - start;
    EXPECT_LT(waited, REPLY_BOUND_MS);
}

}  // namespace
