// End-to-end driver: GoogleTest glue. Driver failures become test failures with their transcript.
//
//   class SetupRun : public e2e::SessionTest {};
//   TEST_F(SetupRun, Cancels) {
//     ASSERT_TRUE(e2e::steps([&] {
//       session.start(programPath("SETUP.EXE"), "", dist);
//       session.waitForDialogWithControls({101, 108}, 20000).click(IDCANCEL);
//     }));
//   }
#pragma once

#include "e2e.h"

#include <gtest/gtest.h>

#include <iostream>

namespace e2e {

// Runs driver steps. A Failure becomes a failed assertion whose message holds the failed step,
// the transcript and the screenshot path; anything else the steps throw passes through.
inline ::testing::AssertionResult steps(const std::function<void()>& body) {
  try {
    body();
    return ::testing::AssertionSuccess();
  } catch (const Failure& f) {
    return ::testing::AssertionFailure() << f.what();
  }
}

// Path of a program that the build puts beside the test program.
inline std::string programPath(const std::string& name) { return programFolder() + name; }

// Fixture: one session per test. A failure screenshot goes beside the test program, named after
// the test; a failed test prints its transcript and saves it there too (.txt).
class SessionTest : public ::testing::Test {
protected:
  void SetUp() override { session.setFailureScreenshot(artifactPath(".bmp")); }

  void TearDown() override {
    if (!HasFailure()) return;
    std::cout << "--- transcript\n" << session.transcript();
    session.saveTranscript(artifactPath(".txt"));
  }

  // <test program folder>\e2e-<suite>-<test><suffix>
  static std::string artifactPath(const char* suffix) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("e2e-") + info->test_suite_name() + "-" + info->name();
    for (char& ch : name)
      if (ch == '/' || ch == '\\' || ch == ':') ch = '_';
    return programFolder() + name + suffix;
  }

  Session session;
};

} // namespace e2e
