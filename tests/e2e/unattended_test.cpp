// End to end, in both kinds of Windows: the unattended install. A silent run installs what the
// interactive one installs and hands over the same command; every way it ends gives its exit
// code and its log line, shows no window, and creates or loses nothing; the log of a whole install.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "build_settings.h"
#include "e2e_gtest.h"
#include "install_checks.h"
#include "resource.h"
#include "setup_run.h"

namespace {

// The log's lines, without their line ends.
std::vector<std::string> logLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(e2e::readFile(path));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The event of a log line: the text after the milliseconds ("    1234 ms  event"); empty when the
// line does not have that form.
std::string eventOf(const std::string& line) {
  size_t mark = line.find(" ms  ");
  if (mark == std::string::npos || mark == 0) return "";
  for (size_t i = 0; i < mark; ++i)
    if (line[i] != ' ' && (line[i] < '0' || line[i] > '9')) return "";
  return line.substr(mark + 5);
}

bool hasEvent(const std::vector<std::string>& lines, const std::string& event) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return eventOf(l) == event; });
}

bool hasEventStarting(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return eventOf(l).compare(0, start.size(), start) == 0; });
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Every file of a folder (no subfolders in an install) with its bytes, but the stand-in's record.
std::map<std::string, std::string> installedBytes(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : e2e::listFolder(dir))
    if (name != e2e::HANDOVER_RECORD) files[name] = e2e::readFile(dir + name);
  return files;
}

class Unattended : public e2e::SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    e2e::removeTree(PROGRAMS_TEST_FOLDER);
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }

  static constexpr const char* PROGRAMS_TEST_FOLDER = "C:\\Program Files\\Quarno Test";
  e2e::TempFolder temp{"unattended"};
};

// The same distribution installed interactively and then silently into the same folder, named
// with blanks in double quotes: the same files with the same bytes and times, the same hand-over.
TEST_F(Unattended, SilentInstallIsTheInteractiveOne) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = PROGRAMS_TEST_FOLDER;
  const std::string dir = folder + "\\";
  e2e::removeTree(folder);

  e2e::Session interactive;
  e2e::HandOverRecord byHand;
  ASSERT_TRUE(e2e::steps([&] { byHand = e2e::installAll(interactive, dist, folder); })) << interactive.transcript();
  e2e::expectWholeInstall(dist, dir);
  std::map<std::string, std::string> filesByHand = installedBytes(dir);
  ASSERT_TRUE(e2e::removeTree(folder));
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);

  e2e::HandOverRecord silent;
  ASSERT_TRUE(e2e::steps([&] {
    EXPECT_EQ(0u, e2e::runSilently(session, dist, "/S /D=\"" + folder + "\""));
    silent = e2e::waitForHandOverRecord(dir, e2e::HANDOVER_MS);
  }));
  e2e::expectWholeInstall(dist, dir);
  EXPECT_EQ(filesByHand, installedBytes(dir));
  EXPECT_EQ(byHand.commandLine, silent.commandLine);
  EXPECT_EQ("\"" + dir + "QUARNO32.EXE\" /installS /f:\"\"", silent.commandLine);
  EXPECT_EQ(byHand.currentFolder, silent.currentFolder);
  EXPECT_TRUE(silent.stubRegistered);
}

// Without /S, /D= only proposes its folder in the dialog; Cancel there ends the run with the
// cancel code, and the log of an interactive run says so.
TEST_F(Unattended, FolderOptionOnlyProposesInAnInteractiveRun) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = temp.path() + "Quarno Proposed";
  const std::string log = temp.path() + "interactive.log";
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist, "/d=\"" + folder + "\" /log=\"" + log + "\"");
    EXPECT_EQ(folder, dialog.text(IDC_FOLDER));
    dialog.click(IDCANCEL);
    e2e::expectNotInstalledEnd(session, EXIT_CANCELLED);
  }));
  EXPECT_FALSE(e2e::fileExists(folder));
  std::vector<std::string> lines = logLines(log);
  EXPECT_TRUE(hasEvent(lines, "mode: interactive")) << joined(lines);
  EXPECT_TRUE(hasEvent(lines, "install-folder dialog cancelled")) << joined(lines);
  // A line break inside a message in a form no path can hold: a backslash stays a backslash.
  EXPECT_TRUE(hasEvent(lines, "message 1006: The software has not been successfully installed.<0A>"
                              "You must run Setup again before using the software."))
      << joined(lines);
  EXPECT_TRUE(hasEvent(lines, "exit code 1")) << joined(lines);
}

// The log of a whole silent install from a distribution whose members are encrypted with the
// engine's default password: each line stamped with the milliseconds since the start, in order;
// the setup, Windows and command line first; each member written and each loose file copied with
// its size; the boundaries of the install's stages in their order (the install benchmark times the
// stages by them); the hand-over command; the exit code last; the password nowhere.
TEST_F(Unattended, LogOfAWholeInstall) {
  const std::string packed = temp.path() + "packed";
  std::string output;
  ASSERT_EQ(0u, e2e::runQndist("pack \"" + e2e::sampleProduct().substr(0, e2e::sampleProduct().size() - 1) +
                                   "\" \"" + e2e::setupProgram() + "\" \"" + packed + "\" --encrypt",
                               temp.path() + "qndist.txt", &output))
      << output;
  e2e::Distribution dist = e2e::adoptDistribution(temp.path(), packed + "\\");
  const std::string folder = temp.path() + "Quarno";
  const std::string dir = folder + "\\";
  const std::string log = temp.path() + "setup log.txt";
  const std::string args = "/LOG=\"" + log + "\" /S /D=" + folder + " -argv0 C:\\dl\\qn.exe";
  ASSERT_TRUE(e2e::steps([&] {
    EXPECT_EQ(0u, e2e::runSilently(session, dist, args));
    e2e::waitForHandOverRecord(dir, e2e::HANDOVER_MS);
  }));
  e2e::expectWholeInstall(dist, dir);

  std::vector<std::string> lines = logLines(log);
  ASSERT_GE(lines.size(), 4u);
  unsigned long previous = 0;
  for (const std::string& line : lines) {
    ASSERT_NE("", eventOf(line)) << "not a stamped event: " << line;
    unsigned long ms = std::stoul(line);
    EXPECT_GE(ms, previous) << line;
    previous = ms;
  }
  EXPECT_EQ(0u, eventOf(lines[0]).find("Quarno Setup, build of ")) << lines[0];
  EXPECT_EQ(0u, eventOf(lines[1]).find("Windows ")) << lines[1];
  EXPECT_EQ("command line: " + args, eventOf(lines[2]));
  EXPECT_TRUE(hasEvent(lines, "not an option, read as before: -argv0 C:\\dl\\qn.exe")) << joined(lines);
  EXPECT_EQ("exit code 0", eventOf(lines.back()));
  for (const e2e::ArchiveMember& member : dist.members)
    EXPECT_TRUE(hasEvent(lines, "member written: " + dir + e2e::baseName(member.name) + " (" +
                                    std::to_string(member.size) + " bytes)"))
        << member.name << "\n" << joined(lines);
  for (const char* name : e2e::LOOSE_FILES) {
    size_t size = e2e::readFile(dist.folder + name).size();
    EXPECT_TRUE(hasEvent(lines, std::string("file copied: ") + name + " (" + std::to_string(size) + " bytes)"))
        << name << "\n" << joined(lines);
  }
  EXPECT_TRUE(hasEvent(lines, "proposed folder: " + folder)) << joined(lines);
  EXPECT_TRUE(hasEvent(lines, "hand-over: \"" + dir + "QUARNO32.EXE\" /installS /f:\"C:\\dl\\qn.exe\""))
      << joined(lines);
  const std::vector<std::string> stageEnds = {
      "folder chosen: " + folder, "distribution check: started", "distribution check: passed",
      "folder created: " + folder, "stub library written", "extraction: started", "extraction: complete",
      "copy: complete", "renamed into place: " + dir + "QUARNO32.EXE", "hand-over: ", "exit code 0"};
  size_t next = 0;
  for (const std::string& line : lines)
    if (next < stageEnds.size() && eventOf(line).compare(0, stageEnds[next].size(), stageEnds[next]) == 0) ++next;
  EXPECT_EQ(stageEnds.size(), next) << "missing or out of order: " << (next < stageEnds.size() ? stageEnds[next] : "")
                                    << "\n" << joined(lines);
  EXPECT_EQ(std::string::npos, e2e::readFile(log).find(QN_DEFAULT_PASSWORD)) << "the log holds the password";
}

// A window of the product's main class, as a running copy of the product shows.
struct ProductWindow {
  ProductWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "Quarno2WClass";
    RegisterClassA(&windowClass);
    window = CreateWindowA("Quarno2WClass", "Quarno", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  }
  ~ProductWindow() { DestroyWindow(window); }
  HWND window;
};

// Drive Q: (the rig's small drive) filled by one file, up to `leave` bytes; the file goes with it.
struct FullDrive {
  explicit FullDrive(DWORD leave) {
    HANDLE file = CreateFileA(PATH, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw e2e::FixtureError("cannot create " + std::string(PATH));
    static char block[4096];
    DWORD written = 0;
    while (WriteFile(file, block, sizeof block, &written, nullptr) && written == sizeof block) {}
    while (WriteFile(file, block, 1, &written, nullptr) && written == 1) {}
    if (leave != 0) {
      SetFilePointer(file, -static_cast<LONG>(leave), nullptr, FILE_END);
      SetEndOfFile(file);
    }
    CloseHandle(file);
  }
  ~FullDrive() { DeleteFileA(PATH); }
  static constexpr const char* PATH = "Q:\\filler.bin";
};

// Each way a silent run ends: its exit code, the log line that says why, no window, and nothing
// created or lost (the folder as it was before, the distribution untouched, an earlier log kept).
TEST_F(Unattended, EachEndOfASilentRun) {
  struct Case {
    const char* label;
    std::vector<std::string> folderBefore;  // files made in the install folder first; none: no folder
    const char* extraArgs;                  // before /S; %F% stands for the install folder, %S% for the
                                            // setup's own
    DWORD code;
    std::string logLine;                    // an event the log must hold ("" for no log at all)
    std::function<void(const std::string& dir)> arrange;  // more faults, with the folder's path
  };
  std::unique_ptr<ProductWindow> product;
  std::vector<std::unique_ptr<e2e::HeldFile>> held;
  std::unique_ptr<FullDrive> fullDrive;
  const Case cases[] = {
      {"the product is running", {}, "", EXIT_PRODUCT_RUNNING, "answer to message 1025: Cancel (silent run)",
       [&](const std::string&) { product = std::make_unique<ProductWindow>(); }},
      {"a 16-bit copy in the folder", {"quarno.exe", "quarno16.dll"}, "", EXIT_FOLDER_REFUSED,
       "answer to message 1049: No (silent run)", nullptr},
      {"the shell holds the extension", {"QNSHLSTB.DLL", "qnshlex1.dll"}, "", EXIT_RESTART_NEEDED,
       "answer to message 1039: No (silent run)",
       [&](const std::string& dir) {
         held.push_back(std::make_unique<e2e::HeldFile>(dir + "QNSHLSTB.DLL"));
         held.push_back(std::make_unique<e2e::HeldFile>(dir + "qnshlex1.dll"));
       }},
      {"a folder of no accepted form", {}, "/D=Quarno ", EXIT_FOLDER_REFUSED, "message 1024: Invalid destination folder",
       nullptr},
      {"an option without its value", {}, "/D= ", EXIT_BAD_OPTION, "exit code 9", nullptr},
      {"a log that cannot be created", {}, "/LOG=\"%F%\\no such folder\\setup.log\" ", EXIT_BAD_OPTION, "", nullptr},
      {"a log in the setup's own folder", {}, "/LOG=\"%S%\\setup.qn\" ", EXIT_BAD_OPTION, "", nullptr},
      {"a log in the setup's own folder, by its short name", {}, "/LOG=%S%\\SETUP.LOG ", EXIT_BAD_OPTION, "", nullptr},
      {"a disk device as the log", {}, "/LOG=\\\\.\\C: ", EXIT_BAD_OPTION, "", nullptr},
      {"a serial port as the log", {}, "/LOG=COM1 ", EXIT_BAD_OPTION, "", nullptr},
      {"a log on a full drive", {}, "/LOG=Q:\\setup.log ", EXIT_BAD_OPTION, "",
       [&](const std::string&) { fullDrive = std::make_unique<FullDrive>(0); }},
  };
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::map<std::string, std::string> distributionBefore = installedBytes(dist.folder);
  const std::string setupFolder = dist.folder.substr(0, dist.folder.size() - 1);
  char shortSetupFolder[MAX_PATH] = "";
  ASSERT_NE(0u, GetShortPathNameA(setupFolder.c_str(), shortSetupFolder, sizeof shortSetupFolder));
  const std::string earlierLog = "an earlier run's line\r\n";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = temp.path() + "case" + std::to_string(++n);
    const std::string dir = folder + "\\";
    if (!c.folderBefore.empty()) e2e::makeFolders(folder);
    for (const std::string& name : c.folderBefore) e2e::writeFile(dir + name, "earlier " + name);
    if (c.arrange) c.arrange(dir);
    std::string extra = c.extraArgs;
    for (size_t at; (at = extra.find("%F%")) != std::string::npos;) extra.replace(at, 3, folder);
    const bool shortName = std::string(c.label).find("short name") != std::string::npos;
    for (size_t at; (at = extra.find("%S%")) != std::string::npos;)
      extra.replace(at, 3, shortName ? shortSetupFolder : setupFolder);
    const std::string log = temp.path() + "case" + std::to_string(n) + ".log";
    e2e::writeFile(log, earlierLog);
    const bool ownLog = extra.find("/LOG") != std::string::npos;
    std::string args = extra + (ownLog ? "" : "/LOG=\"" + log + "\" ") + "/S";
    if (extra.find("/D=") == std::string::npos) args += " /D=\"" + folder + "\"";

    e2e::Session run;
    run.setFailureScreenshot(temp.path() + "silent-end.bmp");
    DWORD code = 0;
    ASSERT_TRUE(e2e::steps([&] { code = e2e::runSilently(run, dist, args, 120000); })) << run.transcript();
    product.reset();
    held.clear();
    fullDrive.reset();
    EXPECT_EQ(c.code, code);
    if (!c.logLine.empty()) {
      EXPECT_EQ(0u, e2e::readFile(log).find(earlierLog)) << "the earlier log was not kept";
      std::vector<std::string> lines = logLines(log);
      EXPECT_TRUE(hasEvent(lines, c.logLine)) << joined(lines);
      EXPECT_TRUE(hasEvent(lines, "exit code " + std::to_string(c.code))) << joined(lines);
      EXPECT_TRUE(hasEventStarting(lines, "mode: silent")) << joined(lines);
    }
    if (c.folderBefore.empty()) {
      EXPECT_FALSE(e2e::fileExists(folder)) << "the folder was created";
    } else {
      EXPECT_TRUE(e2e::folderHolds(dir, c.folderBefore));
      for (const std::string& name : c.folderBefore) EXPECT_EQ("earlier " + name, e2e::readFile(dir + name)) << name;
    }
    // Compared whole, shown by name: the bytes of SETUP.EXE would bury the message.
    const std::map<std::string, std::string> distributionAfter = installedBytes(dist.folder);
    EXPECT_TRUE(distributionBefore == distributionAfter)
        << "the distribution changed: " << joined(e2e::listFolder(dist.folder));
    for (const auto& file : distributionAfter)
      EXPECT_TRUE(distributionBefore.count(file.first) && distributionBefore.at(file.first) == file.second)
          << file.first << " changed or was added";
  }
  DeleteFileA("Q:\\setup.log");
}

// A log whose drive fills midway: the install completes and the main program starts, but the
// run ends with 10, not 0; the earlier log is kept and the run's first lines are in it. The log
// on drive Q: comes after 3 KB of an earlier run, in a drive filled up to that file's last page
// (the drive gives out whole pages): the first lines fit in the page's last KB, the rest do not.
TEST_F(Unattended, LogThatFillsItsDriveMidway) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const std::string folder = temp.path() + "Quarno";
  const std::string log = "Q:\\setup.log";
  const std::string earlier(3072, 'e');
  e2e::writeFile(log, earlier);
  DWORD code = 0;
  {
    FullDrive full(0);
    ASSERT_TRUE(e2e::steps([&] {
      code = e2e::runSilently(session, dist, "/S /LOG=" + log + " /D=\"" + folder + "\"");
      e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
    }));
  }
  EXPECT_EQ(static_cast<DWORD>(EXIT_LOG_CUT_SHORT), code);
  e2e::expectWholeInstall(dist, folder + "\\");
  const std::string text = e2e::readFile(log);
  DeleteFileA(log.c_str());
  EXPECT_EQ(0u, text.find(earlier)) << "the earlier log was not kept";
  e2e::writeFile(temp.path() + "cut.log", text.substr(std::min(text.size(), earlier.size())));
  std::vector<std::string> lines = logLines(temp.path() + "cut.log");
  EXPECT_TRUE(hasEvent(lines, "mode: silent")) << joined(lines);
  EXPECT_FALSE(hasEventStarting(lines, "exit code")) << joined(lines);
}

// The setup's own folder, and a full drive (drive Q:, 2 MiB) under a member of 3 MiB: the folder
// refused with message 1016, the distribution untouched; the extraction's disk-full error logged,
// the members before it kept and the one it failed on removed.
TEST_F(Unattended, OwnFolderAndFullDiskInASilentRun) {
  e2e::Distribution dist = e2e::makeDistribution(
      temp.path(), [](const std::string& product) { e2e::writeRandomFile(product + "PACKAGE.BIN", 3u << 20, 11); });
  const std::vector<std::string> distributionBefore = e2e::listFolder(dist.folder);
  const std::string log = temp.path() + "own.log";
  ASSERT_TRUE(e2e::steps([&] {
    std::string own = dist.folder.substr(0, dist.folder.size() - 1);
    EXPECT_EQ(static_cast<DWORD>(EXIT_FOLDER_REFUSED),
              e2e::runSilently(session, dist, "/S /LOG=\"" + log + "\" /D=\"" + own + "\""));
  }));
  std::vector<std::string> lines = logLines(log);
  EXPECT_TRUE(hasEventStarting(lines, "message 1016: ")) << joined(lines);
  EXPECT_EQ(distributionBefore, e2e::listFolder(dist.folder));
  EXPECT_EQ(e2e::readFile(e2e::setupProgram()), e2e::readFile(dist.setupExe));

  ULARGE_INTEGER free{}, total{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("Q:\\", &free, nullptr, &total)) << "the rig's drive Q: is missing";
  ASSERT_LT(total.QuadPart, 3u << 20);
  const std::string full = "Q:\\Quarno";
  const std::string fullLog = temp.path() + "full.log";
  e2e::Session run;
  DWORD code = 0;
  ASSERT_TRUE(e2e::steps([&] { code = e2e::runSilently(run, dist, "/S /LOG=\"" + fullLog + "\" /D=" + full); }))
      << run.transcript();
  EXPECT_EQ(static_cast<DWORD>(EXIT_INSTALL_FAILED), code);
  std::vector<std::string> fullLines = logLines(fullLog);
  EXPECT_TRUE(hasEventStarting(fullLines, "message 1036: ")) << joined(fullLines);
  EXPECT_TRUE(hasEvent(fullLines, "member removed: " + full + "\\PACKAGE.BIN")) << joined(fullLines);
  EXPECT_FALSE(e2e::fileExists(full + "\\PACKAGE.BIN"));
  e2e::removeTree(full);
}

}  // namespace
