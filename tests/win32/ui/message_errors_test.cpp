// composeMessage at its limits and on missing texts, with a string table made for the purpose:
// the internal-error box is read and closed, and the partial result checked.
#include <gtest/gtest.h>
#include <string>
#include "box_watcher.h"
#include "messages.h"

namespace {

struct ErrorCase {
    const char* name;
    int id;
    std::string expected;   // what composeMessage returns
    const char* boxText;    // the internal-error box, or null when none may appear
};

class ComposeLimits : public testing::TestWithParam<ErrorCase> {};

TEST_P(ComposeLimits, ReturnsWhatFitsAndReportsTheRest)
{
    const ErrorCase& c = GetParam();
    BoxWatcher watcher(IDOK);
    std::string composed = composeMessage(c.id);
    SeenBox box = watcher.result();
    EXPECT_EQ(composed, c.expected);
    if (c.boxText) {
        ASSERT_TRUE(box.found) << "no internal-error box";
        EXPECT_EQ(box.text, c.boxText);
        EXPECT_EQ(box.caption, "Error");  // no caption of its own: the system's default
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_TRUE(box.hasOk);
    } else {
        EXPECT_FALSE(box.found) << "unexpected box: " << box.text;
    }
}

const std::string A512(512, 'a');
const std::string D511(511, 'd');

INSTANTIATE_TEST_SUITE_P(
    Pieces, ComposeLimits,
    testing::Values(
        ErrorCase{"MissingLastPiece", 2000, "first piece, second piece",
                  "Internal error: string resource not found: 2002"},
        ErrorCase{"MissingFirstPiece", 2050, "",
                  "Internal error: string resource not found: 2050"},
        ErrorCase{"PieceOf512", 2010, A512, nullptr},
        ErrorCase{"PieceOf513", 2020, "", "Internal error: string resource too long: 2020"},
        ErrorCase{"PieceOf600", 2025, "", "Internal error: string resource too long: 2025"},
        ErrorCase{"FullFirstPieceThenOne", 2030, D511 + "x", nullptr},
        ErrorCase{"FullFirstPieceThenTwo", 2040, D511,
                  "Internal error: string resource too long: 2041"}),
    [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

}  // namespace
