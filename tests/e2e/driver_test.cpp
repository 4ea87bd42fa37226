// Proof of the end-to-end driver: msgdemo.exe's boxes and form, answered and worked through it.
#include "e2e_gtest.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "expected_texts.h"

namespace {

constexpr DWORD FIRST_WINDOW_MS = 30000;  // the first Wine start in a prefix can take seconds
constexpr DWORD NEXT_WINDOW_MS = 10000;

// Message 1013 formatted with "README.TXT".
const char FILE_MISSING[] =
    "Cannot find required file README.TXT.  Please verify that the file exists on the installation disk.";

class DriverProof : public e2e::SessionTest {
protected:
  void startDemo(const std::string& args) {
    session.start(e2e::programPath("msgdemo.exe"), args, e2e::programFolder());
  }
};

// What a screenshot file holds, as read back from its headers and pixels.
struct BitmapFacts {
  bool valid = false;      // a complete 24-bit bottom-up .bmp of the stated size
  long width = 0, height = 0;
  size_t colours = 0;      // distinct pixel values, counted up to 1000
};

BitmapFacts readBitmap(const std::string& path) {
  BitmapFacts facts;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return facts;
  std::vector<unsigned char> data;
  unsigned char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  fclose(f);
  BITMAPFILEHEADER head;
  BITMAPINFOHEADER info;
  if (data.size() < sizeof head + sizeof info) return facts;
  memcpy(&head, data.data(), sizeof head);
  memcpy(&info, data.data() + sizeof head, sizeof info);
  if (head.bfType != 0x4D42 || head.bfSize != data.size() || info.biBitCount != 24 || info.biWidth <= 0 ||
      info.biHeight <= 0)
    return facts;
  size_t stride = (static_cast<size_t>(info.biWidth) * 3 + 3) & ~static_cast<size_t>(3);
  if (head.bfOffBits + stride * static_cast<size_t>(info.biHeight) != data.size()) return facts;
  facts.valid = true;
  facts.width = info.biWidth;
  facts.height = info.biHeight;
  std::set<uint32_t> colours;
  for (long y = 0; y < info.biHeight && colours.size() < 1000; ++y) {
    const unsigned char* row = data.data() + head.bfOffBits + stride * static_cast<size_t>(y);
    for (long x = 0; x < info.biWidth && colours.size() < 1000; ++x)
      colours.insert(row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16);
  }
  facts.colours = colours.size();
  return facts;
}

// The box sequence: a composed chain, a Retry loop, a formatted text; each read and answered.
TEST_F(DriverProof, ReadsAndAnswersTheSetupBoxes) {
  ASSERT_TRUE(e2e::steps([&] {
    startDemo("");

    e2e::Window first = session.waitForMessageBox(FIRST_WINDOW_MS);
    EXPECT_EQ(e2e::WindowKind::MessageBox, first.kind());
    EXPECT_EQ(CAPTION, first.caption());
    EXPECT_EQ(SHELL_EXT_LOCKED, first.messageText());
    EXPECT_EQ(407u, first.messageText().size());
    EXPECT_EQ((std::vector<int>{IDYES, IDNO}), first.buttons());
    EXPECT_EQ("&Yes", first.buttonLabel(IDYES));
    EXPECT_EQ("&No", first.buttonLabel(IDNO));
    first.press(IDNO);

    e2e::Window running = session.waitForMessageBox(NEXT_WINDOW_MS);
    EXPECT_EQ(CAPTION, running.caption());
    EXPECT_EQ(PRODUCT_RUNNING, running.messageText());
    EXPECT_EQ((std::vector<int>{IDCANCEL, IDRETRY}), running.buttons());
    running.press(IDRETRY);

    // The same question again, in a new box; closing it answers Cancel.
    e2e::Window again = session.waitForMessageBox(NEXT_WINDOW_MS);
    EXPECT_NE(running.handle(), again.handle());
    EXPECT_EQ(PRODUCT_RUNNING, again.messageText());
    again.close();
    again.waitUntilGone(NEXT_WINDOW_MS);

    e2e::Window missing = session.waitForMessageBox(NEXT_WINDOW_MS);
    EXPECT_EQ(CAPTION, missing.caption());
    EXPECT_EQ(FILE_MISSING, missing.messageText());
    EXPECT_EQ((std::vector<int>{IDOK}), missing.buttons());
    EXPECT_FALSE(missing.hasButton(IDCANCEL));
    missing.press(IDOK);

    // No, one Retry, then Cancel (by closing), OK.
    EXPECT_EQ(7000u + 100 + 10 * IDCANCEL + IDOK, session.waitForExit(NEXT_WINDOW_MS));
  }));

  // The transcript holds every box with its text and buttons, and every answer, in order.
  std::vector<std::string> texts, buttons, actions;
  for (const e2e::TranscriptEntry& e : session.entries()) {
    if (e.event == "appeared") {
      EXPECT_EQ("message box", e.kind);
      EXPECT_EQ(CAPTION, e.caption);
      texts.push_back(e.text);
      std::string b;
      for (const std::string& label : e.buttons) b += (b.empty() ? "" : "|") + label;
      buttons.push_back(b);
    } else if (e.event == "action") {
      actions.push_back(e.text);
    }
  }
  EXPECT_EQ((std::vector<std::string>{SHELL_EXT_LOCKED, PRODUCT_RUNNING, PRODUCT_RUNNING, FILE_MISSING}), texts);
  EXPECT_EQ((std::vector<std::string>{"&Yes|&No", "Cancel|&Retry", "Cancel|&Retry", "OK"}), buttons);
  EXPECT_EQ((std::vector<std::string>{"click 7 \"&No\"", "click 4 \"&Retry\"", "close", "click 1 \"OK\""}),
            actions);
  std::string text = session.transcript();
  EXPECT_NE(std::string::npos, text.find("-> click 7 \"&No\" on message box \"Quarno Setup\"")) << text;
  EXPECT_NE(std::string::npos, text.find("msgdemo.exe ended with exit code 7121")) << text;

  // A wait after the end fails at once and says why.
  testing::AssertionResult late = e2e::steps([&] { session.waitForMessageBox(NEXT_WINDOW_MS); });
  EXPECT_FALSE(late);
  EXPECT_NE(std::string::npos, std::string(late.message()).find("ended with exit code 7121")) << late.message();
}

// The install-folder template with a stand-in procedure that mirrors its field into control 106
// and counts EN_CHANGE in 107: texts set and typed reach the handler; clicks work, also when the
// handler opens a box; a disabled button cannot be clicked.
TEST_F(DriverProof, WorksAFormThroughItsControls) {
  ASSERT_TRUE(e2e::steps([&] {
    startDemo("form");
    e2e::Window form = session.waitForDialogWithControls({101, 108}, FIRST_WINDOW_MS);
    EXPECT_EQ(e2e::WindowKind::Dialog, form.kind());
    EXPECT_EQ(CAPTION, form.caption());
    EXPECT_FALSE(form.isEnabled(IDOK));

    form.setText(101, "C:\\Quarno");
    EXPECT_EQ("C:\\Quarno", form.text(101));
    form.waitForText(106, "C:\\Quarno", NEXT_WINDOW_MS);
    EXPECT_TRUE(form.isEnabled(IDOK));

    form.type(101, "D:\\Apps\\Q 2");
    form.waitForText(106, "D:\\Apps\\Q 2", NEXT_WINDOW_MS);

    form.click(108);
    form.waitForText(101, "C:\\Picked", NEXT_WINDOW_MS);
    form.waitForText(106, "C:\\Picked", NEXT_WINDOW_MS);

    form.type(101, "");
    form.waitForText(106, "", NEXT_WINDOW_MS);
    EXPECT_FALSE(form.isEnabled(IDOK));
  }));

  // A click on the disabled OK is refused: a user could not make it either.
  session.setFailureScreenshot("");
  testing::AssertionResult refused =
      e2e::steps([&] { session.waitForDialogWithControls({101, 108}, NEXT_WINDOW_MS).click(IDOK); });
  EXPECT_FALSE(refused);
  EXPECT_NE(std::string::npos, std::string(refused.message()).find("the button is disabled")) << refused.message();
  session.setFailureScreenshot(artifactPath(".bmp"));

  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window form = session.waitForDialogWithControls({101, 108}, NEXT_WINDOW_MS);
    int changes = std::stoi(form.text(107));
    form.type(101, "E:\\Q");
    form.waitForText(106, "E:\\Q", NEXT_WINDOW_MS);
    EXPECT_GT(std::stoi(form.text(107)), changes);
    EXPECT_TRUE(form.isEnabled(IDOK));

    // OK asks in a box owned by the form; Cancel there keeps the form, OK there ends it.
    form.click(IDOK);
    e2e::Window ask = session.waitForMessageBox(NEXT_WINDOW_MS);
    EXPECT_EQ("Install to", ask.caption());
    EXPECT_EQ("E:\\Q", ask.messageText());
    session.screenshot(artifactPath("-ask.bmp"));
    ask.press(IDCANCEL);
    EXPECT_TRUE(form.exists());

    form.click(IDOK);
    session.waitForMessageBox(NEXT_WINDOW_MS).press(IDOK);
    EXPECT_EQ(static_cast<DWORD>(IDOK), session.waitForExit(NEXT_WINDOW_MS));
  }));
  EXPECT_TRUE(readBitmap(artifactPath("-ask.bmp")).valid);
}

// The help-viewer notice has a static icon, labels of id -1, OK and a button of its own: a dialog,
// which a wait for a message box passes over.
TEST_F(DriverProof, TellsTheNoticeFromAMessageBox) {
  ASSERT_TRUE(e2e::steps([&] {
    startDemo("notice");
    e2e::Window notice = session.waitForDialogWithControls({IDOK, 402}, FIRST_WINDOW_MS);
    EXPECT_EQ(e2e::WindowKind::Dialog, notice.kind());
    EXPECT_EQ("Quarno", notice.caption());
  }));
  session.setFailureScreenshot("");
  EXPECT_FALSE(e2e::steps([&] { session.waitForMessageBox(300); }));
  session.setFailureScreenshot(artifactPath(".bmp"));
  ASSERT_TRUE(e2e::steps([&] {
    session.waitForDialogWithControls({IDOK, 402}, NEXT_WINDOW_MS).click(IDOK);
    EXPECT_EQ(static_cast<DWORD>(IDOK), session.waitForExit(NEXT_WINDOW_MS));
  }));
}

// A step whose window never comes fails after its time-out, with the transcript and a screenshot.
TEST_F(DriverProof, TimedOutStepReportsTranscriptAndScreenshot) {
  std::string shot = artifactPath(".bmp");
  DeleteFileA(shot.c_str());
  ASSERT_TRUE(e2e::steps([&] {
    startDemo("");
    session.waitForMessageBox(FIRST_WINDOW_MS);
  }));

  // msgdemo shows boxes only: a dialog with controls 101 and 108 never comes.
  testing::AssertionResult r = e2e::steps([&] { session.waitForDialogWithControls({101, 108}, 300); });
  ASSERT_FALSE(r);
  std::string message = r.message();
  EXPECT_NE(std::string::npos, message.find("wait for a dialog with controls 101, 108: timed out after 300 ms"))
      << message;
  EXPECT_NE(std::string::npos, message.find("message box \"Quarno Setup\" [&Yes|&No]: \"Setup can not close"))
      << message;
  EXPECT_NE(std::string::npos, message.find("--- screenshot: " + shot)) << message;

  // The screenshot shows the virtual screen with the box on it, not a blank picture.
  BitmapFacts facts = readBitmap(shot);
  ASSERT_TRUE(facts.valid);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), facts.width);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), facts.height);
  EXPECT_GT(facts.colours, 2u);

  // The failed step stands in the session's own transcript too.
  ASSERT_FALSE(session.entries().empty());
  EXPECT_EQ("failure", session.entries().back().event);
}

} // namespace
