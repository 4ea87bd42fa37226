// Driver steps of a setup run that the end-to-end tests, the demo and the benchmark share.
#include "setup_run.h"

#include "install_texts.h"
#include "resource.h"

#include <cstdio>

namespace e2e {

// The setup runs with the distribution folder as its current folder. A window counts as the
// install-folder dialog only once it has the folder field, OK and Cancel, and it gets the long
// first-window limit.
Window startSetup(Session& session, const Distribution& dist, const std::string& args) {
  session.start(dist.setupExe, args, dist.folder);
  return session.waitForDialogWithControls({IDC_FOLDER, IDOK, IDCANCEL}, SETUP_FIRST_WINDOW_MS);
}

// The progress dialog is recognised by its full set of four controls, not by its caption.
Window waitForProgressDialog(Session& session, DWORD timeoutMs) {
  return session.waitForDialogWithControls({IDC_INSTALLING, IDC_STATUS, IDC_METER, IDCANCEL}, timeoutMs);
}

// OK is clicked only after the field holds the folder, so the setup reads the typed path.
void chooseFolder(Window& dialog, const std::string& folder) {
  dialog.type(IDC_FOLDER, folder);
  dialog.click(IDOK);
}

// GW_OWNER yields null for an unowned box, which expectNotInstalledEnd treats as the required
// state.
HWND ownerOf(const Window& box) { return GetWindow(box.handle(), GW_OWNER); }

// With QN_E2E_SHOTS set to a folder, every box that a test checks is kept there as a screenshot
// (box-NNN.bmp), for looking at the screens the tests pass.
static void keepScreenshot(Session& session) {
  char folder[MAX_PATH];
  // n is 0 when the variable is unset, and at least MAX_PATH when the buffer is too small. The
  // 16-character margin keeps room for "\box-NNN.bmp" within MAX_PATH.
  DWORD n = GetEnvironmentVariableA("QN_E2E_SHOTS", folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH - 16) return;
  // The counter is shared by every session in the process and is never reset, so numbering runs on
  // across tests; after 999 the name widens to four digits.
  static unsigned count = 0;
  char name[32];
  snprintf(name, sizeof name, "\\box-%03u.bmp", ++count);
  session.screenshot(std::string(folder) + name);
}

Window expectBox(Session& session, const std::string& caption, const std::string& text,
                 const std::vector<int>& buttons, DWORD timeoutMs) {
  Window box = session.waitForMessageBox(timeoutMs);
  // The screenshot is taken before the checks, so a box that fails them is kept as well.
  keepScreenshot(session);
  std::string seen = "\"" + escapeText(box.caption()) + "\": \"" + escapeText(box.messageText()) + "\"";
  if (box.caption() != caption || box.messageText() != text)
    session.fail("expected the box \"" + escapeText(caption) + "\": \"" + escapeText(text) + "\", saw " + seen);
  // Buttons are compared as an ordered list of IDs, so the right buttons in another order also
  // fail. OK then Cancel prints as " 1 2".
  if (box.buttons() != buttons) {
    std::string want, got;
    for (int id : buttons) want += " " + std::to_string(id);
    for (int id : box.buttons()) got += " " + std::to_string(id);
    session.fail("the box " + seen + " has the buttons" + got + ", expected" + want);
  }
  return box;
}

void expectNotInstalledEnd(Session& session, DWORD exitCode) {
  Window box = expectBox(session, "Quarno Setup", NOT_INSTALLED, {IDOK});
  if (ownerOf(box)) session.fail("message 1006 has an owner window; it is shown with none");
  box.press(IDOK);
  DWORD code = session.waitForExit(SETUP_STEP_MS);
  if (code != exitCode)
    session.fail("SETUP.EXE ended with exit code " + std::to_string(code) + ", expected " + std::to_string(exitCode));
}

HandOverRecord finishInstall(Session& session, const std::string& folder) {
  // The exit code is collected before the hand-over record is awaited.
  DWORD code = session.waitForExit(SETUP_INSTALL_MS);
  if (code != 0) session.fail("SETUP.EXE ended with exit code " + std::to_string(code) + ", expected 0");
  try {
    // The separator is added here, so folder must come without one. A FixtureError raised while
    // waiting becomes a session failure carrying its message.
    return waitForHandOverRecord(folder + "\\", HANDOVER_MS);
  } catch (const FixtureError& e) {
    session.fail(e.what());
  }
}

HandOverRecord installAll(Session& session, const Distribution& dist, const std::string& folder,
                          const std::string& args) {
  Window dialog = startSetup(session, dist, args);
  chooseFolder(dialog, folder);
  return finishInstall(session, folder);
}

DWORD runSilently(Session& session, const Distribution& dist, const std::string& args, DWORD timeoutMs) {
  session.startCountingWindows(dist.setupExe, args, dist.folder);
  // The tick difference below is unsigned DWORD arithmetic, so it stays correct across
  // GetTickCount's wrap-around.
  DWORD started = GetTickCount();
  // Reads only the hook's counter: the setup has the processor to itself meanwhile.
  while (session.running()) {
    // A window fails the run at the first poll after it appears, while the setup is still running.
    if (session.windowsCreated() != 0)
      session.fail("a silent run created a window: class \"" + session.firstCreatedClass() + "\"");
    if (GetTickCount() - started > timeoutMs)
      session.fail("the silent run did not end within " + std::to_string(timeoutMs) + " ms");
    Sleep(E2E_POLL_MS);
  }
  DWORD code = session.waitForExit(SETUP_STEP_MS);
  // The count is checked once more after the exit, because a window created after the last poll
  // would otherwise go unnoticed.
  if (session.windowsCreated() != 0)
    session.fail("a silent run created " + std::to_string(session.windowsCreated()) + " window(s), the first of class \"" +
                 session.firstCreatedClass() + "\"");
  return code;
}

} // namespace e2e
