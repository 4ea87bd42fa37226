// The checks for running product and self-extractor windows, with their Retry/Cancel loop.
#include <gtest/gtest.h>
#include <memory>
#include "check_support.h"
#include "environment_checks.h"
#include "expected_texts.h"

namespace {

// The self-extractor's window title exactly as the check looks for it; the test at the end shows
// that a title which only begins this way does not count.
const char SELF_EXTRACTOR_TITLE[] = "Quarno Self-Extractor Personal Edition";

// Message 1026 as it stands.
const char SELF_EXTRACTOR_RUNNING[] =
    "Setup cannot install Quarno now because Quarno Self-Extractor Personal Edition is running.  "
    "You can either\n\n"
    "1) Click on \"Cancel\", and re-run the installation process later, when Quarno Self-Extractor "
    "Personal Edition is closed\n\n"
    "2) Close all Quarno Self-Extractor Personal Edition windows, then click on \"Retry\" to "
    "install this new version of Quarno";

// Class name and title for one test window; an empty title still names a window the check may
// react to, as the product cases use.
struct WindowSpec {
    const char* className;
    const char* title;
};

struct RunningCase {
    const char* name;
    // The check under test: true means setup may go on, false means the user cancelled.
    bool (*check)();
    WindowSpec first, second;  // two windows that each make the check ask
    const char* text;          // the question
};

// Each case runs all four tests below, so a question's caption, text, buttons, icon and Retry loop
// are pinned for every program kind alike.
class RunningProgram : public testing::TestWithParam<RunningCase> {
protected:
    // Held by unique_ptr so that a test can take a window away mid-check by resetting it.
    std::unique_ptr<TestWindow> open(const WindowSpec& spec)
    {
        return std::unique_ptr<TestWindow>(new TestWindow(spec.className, spec.title));
    }
};

TEST_P(RunningProgram, NothingOpenPassesWithoutAsking)
{
    // Cancel is pressed on any box so that an unexpected question cannot hang the run; the count
    // of zero is what proves none was asked.
    DialogWatcher watcher([](const SeenDialog& box) { pressButton(box.handle, IDCANCEL); });
    EXPECT_TRUE(GetParam().check());
    EXPECT_EQ(0u, watcher.stop().size());
}

TEST_P(RunningProgram, CancelEndsTheCheck)
{
    auto window = open(GetParam().first);
    ASSERT_NE(nullptr, window->handle());
    DialogWatcher watcher([](const SeenDialog& box) { pressButton(box.handle, IDCANCEL); });
    EXPECT_FALSE(GetParam().check());
    std::vector<SeenDialog> boxes = watcher.stop();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(CAPTION, boxes[0].caption);
    EXPECT_EQ(GetParam().text, boxes[0].text);
    // The box must offer exactly these two buttons, listed in this order by the watcher.
    EXPECT_EQ((std::vector<int>{IDCANCEL, IDRETRY}), boxes[0].buttons);
    EXPECT_EQ(nullptr, boxes[0].owner);
    EXPECT_EQ(LoadIconA(nullptr, IDI_ERROR), boxes[0].icon);
}

TEST_P(RunningProgram, RetryAfterTheWindowClosedGoesOn)
{
    auto window = open(GetParam().first);
    // The window goes before Retry is pressed, so the check looks again, finds nothing and returns
    // true after a single question.
    DialogWatcher watcher([&](const SeenDialog& box) {
        window->close();
        pressButton(box.handle, IDRETRY);
    });
    EXPECT_TRUE(GetParam().check());
    EXPECT_EQ(1u, watcher.stop().size());
}

TEST_P(RunningProgram, RetryWhileAnotherIsOpenAsksAgain)
{
    auto first = open(GetParam().first);
    auto second = open(GetParam().second);
    // First question: first is set, so first is reset; second question: first is now empty, so
    // second is reset. After two Retry presses nothing is open, hence exactly two boxes.
    DialogWatcher watcher([&](const SeenDialog& box) {
        (first ? first : second).reset();  // one window closed per question
        pressButton(box.handle, IDRETRY);
    });
    EXPECT_TRUE(GetParam().check());
    std::vector<SeenDialog> boxes = watcher.stop();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(GetParam().text, boxes[1].text);
}

// Product pairs two different classes with empty titles; OlderProduct uses one class twice with
// different titles; SelfExtractor uses two different classes with the same exact title, so for it
// the title decides.
INSTANTIATE_TEST_SUITE_P(
    Programs, RunningProgram,
    testing::Values(
        RunningCase{"Product", checkRunningProduct, {"Quarno2WClass", ""}, {"QuarnoWClass", ""},
                    PRODUCT_RUNNING},
        RunningCase{"OlderProduct", checkRunningProduct, {"QuarnoWClass", "x"}, {"QuarnoWClass", "y"},
                    PRODUCT_RUNNING},
        RunningCase{"SelfExtractor", checkRunningSelfExtractor,
                    {"QnTestExtractorA", SELF_EXTRACTOR_TITLE}, {"QnTestExtractorB", SELF_EXTRACTOR_TITLE},
                    SELF_EXTRACTOR_RUNNING}),
    [](const testing::TestParamInfo<RunningCase>& p) { return std::string(p.param.name); });

// A window whose title only begins like the self-extractor's is some other program.
TEST(RunningSelfExtractor, OtherTitlesPassWithoutAsking)
{
    // The product window open beside it must not make the self-extractor check ask either.
    TestWindow similar("QnTestExtractorC", "Quarno Self-Extractor Personal Edition - readme");
    TestWindow product("Quarno2WClass", "");
    DialogWatcher watcher([](const SeenDialog& box) { pressButton(box.handle, IDCANCEL); });
    EXPECT_TRUE(checkRunningSelfExtractor());
    EXPECT_EQ(0u, watcher.stop().size());
}

}  // namespace
