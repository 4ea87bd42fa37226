// composeMessage over the setup's own string table: the chains, entry in the middle, rotation.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "box_watcher.h"
#include "expected_texts.h"
#include "messages.h"

namespace {

const char CONTINUE_QUESTION[] =
    "Would you like to continue?\n\n"
    "If you click on \"No\", Setup will exit and you can continue to use your existing version "
    "of Quarno.";

// One message id with its expected composed text and character count; the count also catches an
// edited expected text that no longer matches its table entry.
struct ChainCase {
    int id;
    const char* expected;
    size_t length;
};

class ComposeChain : public testing::TestWithParam<ChainCase> {};

TEST_P(ComposeChain, JoinsThePiecesWithoutTheirMarks)
{
    const ChainCase& c = GetParam();
    BoxWatcher watcher(IDOK);  // answers an internal-error box, should one come up
    // Copied into a std::string at once, since the pointer composeMessage returns points into a
    // buffer that later calls reuse.
    std::string composed = composeMessage(c.id);
    // Read only after composeMessage returns, since any box would have been modal inside the call.
    SeenBox box = watcher.result();
    EXPECT_FALSE(box.found) << "unexpected box: " << box.text;
    EXPECT_EQ(composed, c.expected);
    EXPECT_EQ(composed.size(), c.length);
}

INSTANTIATE_TEST_SUITE_P(Chains, ComposeChain,
                         testing::Values(ChainCase{1039, SHELL_EXT_LOCKED, 407},
                                         ChainCase{1044, FM_EXT_LOCKED, 329},
                                         ChainCase{1046, SHELL_EXT_OFF, 266},
                                         ChainCase{1041, CONTINUE_QUESTION, 127},
                                         ChainCase{1052,
                                                   "Quarno cannot be installed under this "
                                                   "version of Windows",
                                                   56}));

// Three consecutive calls return three distinct buffers; the fourth call writes into the first
// again.
TEST(ComposeMessage, FourthCallReusesTheFirstBuffer)
{
    const char* first = composeMessage(1039);
    const char* second = composeMessage(1044);
    const char* third = composeMessage(1046);
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
    ASSERT_STREQ(first, SHELL_EXT_LOCKED);

    // Id 1021 composes "Quarno Setup". It overwrites what `first` points at, while `second` and
    // `third` keep their texts.
    const char* fourth = composeMessage(1021);
    EXPECT_EQ(fourth, first);
    EXPECT_STREQ(first, "Quarno Setup");
    EXPECT_STREQ(second, FM_EXT_LOCKED);
    EXPECT_STREQ(third, SHELL_EXT_OFF);
}

}  // namespace
