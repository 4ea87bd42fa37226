// The demo's driver: runs SETUP.EXE of a distribution through a whole install as a user would,
// saves a screenshot of every screen it passes and prints what the install left.
//
//   demo_driver.exe DIST_FOLDER SHOT_FOLDER
//
// It takes the proposed folder, and prints the installed files with their sizes and times, and
// the command line and current folder with which the installed program was started. Exit code 0
// after a whole install, 1 otherwise (the transcript says why).
#include "classes_access.h"
#include "distribution.h"
#include "e2e.h"
#include "resource.h"
#include "setup_run.h"

#include <cstdio>

namespace {

// The first member that starts in the second half of the archive: while it is named, the meter
// shows what was read before it, half of the archive or more. Empty for an empty archive.
std::string middleMember(const e2e::Distribution& dist) {
  uint32_t end = dist.members.empty() ? 0 : dist.members.back().dataOffset + dist.members.back().compressedSize;
  for (const e2e::ArchiveMember& m : dist.members)
    if (m.localHeaderOffset >= end / 2) return e2e::baseName(m.name);
  return dist.members.empty() ? std::string() : e2e::baseName(dist.members.back().name);
}

// Saves the screen as SHOT_FOLDER\NN-name.bmp and says so.
struct Shots {
  std::string folder;
  int count = 0;
  void take(e2e::Session& session, const std::string& name, const std::string& what) {
    char prefix[8];
    snprintf(prefix, sizeof prefix, "%02d-", ++count);
    std::string path = folder + prefix + name + ".bmp";
    session.screenshot(path);
    printf("   screen %d, %s: %s%s.png\n", count, what.c_str(), prefix, name.c_str());
  }
};

std::string withSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

// Prints the files of the install folder with their sizes and last-write times.
void printInstalledFiles(const std::string& dir) {
  printf("== installed into %s\n", dir.c_str());
  for (const std::string& name : e2e::listFolder(dir)) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    FindClose(search);
    FILETIME local;
    SYSTEMTIME st;
    FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &st);
    printf("   %-14s %9lu  %04u-%02u-%02u %02u:%02u:%02u\n", name.c_str(), found.nFileSizeLow, st.wYear, st.wMonth,
           st.wDay, st.wHour, st.wMinute, st.wSecond);
  }
}

// Answers every message box that shows while the install runs with its default button, after
// its screenshot; returns true when the setup ended by itself.
bool runToTheEnd(e2e::Session& session, Shots& shots) {
  DWORD start = GetTickCount();
  for (;;) {
    if (!session.running()) return true;
    if (GetTickCount() - start > e2e::SETUP_INSTALL_MS) session.fail("the install did not end");
    std::vector<e2e::Window> boxes;
    for (const e2e::Window& w : session.windows())
      if (w.kind() == e2e::WindowKind::MessageBox) boxes.push_back(w);
    if (boxes.empty()) {
      Sleep(e2e::E2E_POLL_MS);
      continue;
    }
    e2e::Window box = session.waitForMessageBox(e2e::SETUP_STEP_MS);
    printf("   message: \"%s\": \"%s\"\n", box.caption().c_str(), e2e::escapeText(box.messageText()).c_str());
    shots.take(session, "message", "a message of the setup");
    box.press(box.buttons().front());
  }
}

int runDemo(const std::string& distFolder, const std::string& shotFolder) {
  e2e::Distribution dist;
  dist.folder = withSeparator(distFolder);
  dist.setupExe = dist.folder + "SETUP.EXE";
  dist.archive = dist.folder + "setup.qn";
  dist.members = e2e::readArchiveMembers(dist.archive);
  Shots shots{withSeparator(shotFolder)};
  e2e::Session session;
  session.setFailureScreenshot(shots.folder + "failure.bmp");
  try {
    printf("== running %s\n", dist.setupExe.c_str());
    e2e::Window dialog = e2e::startSetup(session, dist);
    const std::string folder = dialog.text(IDC_FOLDER);
    printf("   the install-folder dialog proposes %s\n", folder.c_str());
    shots.take(session, "install-folder", "the install-folder dialog");
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);  // so that the record shows a fresh registration
    DeleteFileA((withSeparator(folder) + e2e::HANDOVER_RECORD).c_str());
    // The progress dialog of a small product shows only for a moment: the setup is held still
    // while the middle member is being extracted, for its picture.
    const std::string middle = middleMember(dist);
    if (!middle.empty()) session.holdWhenText(IDC_STATUS, middle);
    dialog.click(IDOK);
    printf("   OK pressed\n");
    if (!middle.empty()) {
      session.waitUntilHeld(e2e::SETUP_INSTALL_MS);
      e2e::waitForProgressDialog(session);
      shots.take(session, "progress", "the progress dialog, extracting " + middle);
      session.releaseHold();
    }
    if (!runToTheEnd(session, shots)) return 1;
    DWORD code = session.waitForExit(e2e::SETUP_INSTALL_MS);
    printf("   SETUP.EXE ended with exit code %lu\n", code);
    e2e::HandOverRecord record = e2e::waitForHandOverRecord(withSeparator(folder), e2e::HANDOVER_MS);
    printInstalledFiles(withSeparator(folder));
    printf("== the installed program was started\n   command line:   %s\n   current folder: %s\n"
           "   QNSHLSTB.DLL registered by it: %s\n",
           record.commandLine.c_str(), record.currentFolder.c_str(), record.stubRegistered ? "yes" : "no");
    session.saveTranscript(shots.folder + "transcript.txt");
    return 0;
  } catch (const std::exception& e) {
    printf("== the demo failed: %s\n", e.what());
    session.saveTranscript(shots.folder + "transcript.txt");
    return 1;
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: demo_driver DIST_FOLDER SHOT_FOLDER\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  // A killed administrator-check test can leave class registrations unwritable in the prefix,
  // which would turn the install into the administrator refusal: removed, and named, first.
  bool removed = false;
  std::string found = removeClassesAccessLeftovers(&removed);
  if (!found.empty()) printf("[   NOTE   ] removed %s\n", found.c_str());
  if (!removed) {
    printf("== not all of it can be removed; the install would be refused\n");
    return 1;
  }
  return runDemo(argv[1], argv[2]);
}
