// Install benchmark: a whole install of a distribution of about 20 MB (text, executables and
// incompressible data), from the start of SETUP.EXE to the start of the installed main program,
// against copying the same files with xcopy in the same prefix, in one run.
//
//   bench_install.exe [RUNS]     (default 3 runs of each, alternating; medians and ratio printed)
//
// The distribution is made with qndist pack from the sample product and the added files, in a
// fresh temporary folder on drive C:, where both the install and the copy read and write.
#include "distribution.h"
#include "e2e.h"
#include "resource.h"
#include "setup_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr uint32_t TEXT_BYTES = 7u << 20;     // in seven text files
constexpr uint32_t RANDOM_BYTES = 6u << 20;   // in three incompressible files
constexpr uint32_t EXECUTABLE_BYTES = 7u << 20; // Wine's own PE libraries, taken whole until this much

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds the benchmark's files to the product; returns their total size.
uint64_t addBenchFiles(const std::string& product) {
  uint64_t total = 0;
  for (int i = 0; i < 7; ++i) {
    e2e::writeTextFile(product + "TEXT" + std::to_string(i) + ".TXT", TEXT_BYTES / 7, 300 + i);
    total += TEXT_BYTES / 7;
  }
  for (int i = 0; i < 3; ++i) {
    e2e::writeRandomFile(product + "DATA" + std::to_string(i) + ".BIN", RANDOM_BYTES / 3, 400 + i);
    total += RANDOM_BYTES / 3;
  }
  char system[MAX_PATH];
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw e2e::FixtureError("no system folder");
  static const char* const libraries[] = {"comctl32.dll", "riched20.dll", "msvcrt.dll", "gdi32.dll",
                                          "advapi32.dll", "shlwapi.dll",  "comdlg32.dll", "oleaut32.dll"};
  uint64_t executables = 0;
  for (const char* name : libraries) {
    if (executables >= EXECUTABLE_BYTES) break;
    std::string from = std::string(system) + "\\" + name;
    std::string bytes = e2e::readFile(from);
    if (bytes.empty()) continue;
    e2e::writeFile(product + name, bytes);
    executables += bytes.size();
  }
  return total + executables;
}

// Runs a program to its end; returns the seconds from its start, or -1 when it failed.
double timeProgram(const std::string& commandLine) {
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Clock::time_point start = Clock::now();
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  double seconds = secondsSince(start);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code == 0 ? seconds : -1;
}

// The phases of one install, in seconds from the start of SETUP.EXE.
struct InstallTimes {
  double dialog;   // the install-folder dialog shows
  double progress; // the progress dialog shows (after OK)
  double unpacked; // the progress dialog has gone (extraction and copy done)
  double ended;    // SETUP.EXE has ended (extraction, copy and hand-over done)
  double started;  // the installed program has recorded its start
};

// One whole install into the proposed folder, from the start of SETUP.EXE to the installed
// program's record of its start.
InstallTimes timeInstall(const e2e::Distribution& dist, const std::string& folder) {
  e2e::removeTree(folder);
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  e2e::Session session;
  InstallTimes times{};
  Clock::time_point start = Clock::now();
  e2e::Window dialog = e2e::startSetup(session, dist);
  times.dialog = secondsSince(start);
  if (dialog.text(IDC_FOLDER) != folder) throw e2e::FixtureError("the setup proposes " + dialog.text(IDC_FOLDER));
  dialog.click(IDOK);
  e2e::Window progress = e2e::waitForProgressDialog(session);
  times.progress = secondsSince(start);
  while (progress.exists()) Sleep(5);
  times.unpacked = secondsSince(start);
  if (session.waitForExit(e2e::SETUP_INSTALL_MS) != 0) throw e2e::FixtureError("the install failed");
  times.ended = secondsSince(start);
  e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
  times.started = secondsSince(start);
  return times;
}

// A program in the folder of this one.
std::string besideThisProgram(const char* name) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw e2e::FixtureError("the program's own path does not fit MAX_PATH");
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

// The floor of a GUI program's start: seconds until msgdemo.exe (the driver's proof program, the
// same dialog template with a procedure that does nothing) shows its dialog.
double timeFirstDialog() {
  e2e::Session session;
  Clock::time_point start = Clock::now();
  session.start(besideThisProgram("msgdemo.exe"), "form", "");
  session.waitForDialogWithControls({IDC_FOLDER, IDC_BROWSE}, e2e::SETUP_FIRST_WINDOW_MS);
  double seconds = secondsSince(start);
  session.terminate();
  return seconds;
}

// The folder the setup proposes on a machine without an earlier install.
std::string programsFolderForBench() {
  return e2e::isWow64() ? "C:\\Program Files (x86)\\Quarno" : "C:\\Program Files\\Quarno";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runBench(int runs) {
  e2e::TempFolder temp("bench");
  uint64_t added = 0;
  e2e::Distribution dist =
      e2e::makeDistribution(temp.path(), [&](const std::string& product) { added = addBenchFiles(product); });
  uint64_t productBytes = 0, archiveBytes = e2e::readFile(dist.archive).size();
  for (const e2e::ArchiveMember& m : dist.members) productBytes += m.size;
  for (const char* name : e2e::LOOSE_FILES) productBytes += e2e::readFile(dist.folder + name).size();
  printf("distribution: %u members and 7 loose files, %.1f MB of files (%.1f MB added), setup.qn %.1f MB\n",
         static_cast<unsigned>(dist.members.size()), productBytes / 1e6, added / 1e6, archiveBytes / 1e6);

  // The same files as the install leaves them, for xcopy to copy.
  const std::string installed = programsFolderForBench();
  std::vector<double> installs, dialogs, progresses, unpacks, setupEnds, copies, emptyCommands, firstDialogs;
  for (int run = 0; run < runs; ++run) {
    InstallTimes times = timeInstall(dist, installed);
    installs.push_back(times.started);
    dialogs.push_back(times.dialog);
    progresses.push_back(times.progress);
    unpacks.push_back(times.unpacked);
    setupEnds.push_back(times.ended);
    std::string target = temp.path() + "copy" + std::to_string(run);
    copies.push_back(timeProgram("cmd.exe /c xcopy /e /i /q /y \"" + installed + "\" \"" + target + "\" >nul"));
    if (copies.back() < 0) throw e2e::FixtureError("xcopy failed");
    emptyCommands.push_back(timeProgram("cmd.exe /c exit"));
    firstDialogs.push_back(timeFirstDialog());
    printf("run %d: install %.2f s (dialog %.2f, progress %.2f to %.2f, SETUP.EXE ended %.2f), xcopy %.2f s, "
           "empty cmd %.2f s, a GUI program's first dialog %.2f s\n",
           run + 1, times.started, times.dialog, times.progress, times.unpacked, times.ended, copies.back(),
           emptyCommands.back(), firstDialogs.back());
  }
  e2e::removeTree(installed);
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  double install = median(installs), copy = median(copies);
  printf("median of %d: install %.2f s, xcopy %.2f s, ratio %.2f (goal: at most 1.5)\n", runs, install, copy,
         install / copy);
  printf("medians of the parts: dialog shown %.2f s, progress dialog %.2f s to %.2f s, SETUP.EXE ended %.2f s, "
         "empty cmd %.2f s, a GUI program's first dialog %.2f s\n",
         median(dialogs), median(progresses), median(unpacks), median(setupEnds), median(emptyCommands),
         median(firstDialogs));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  int runs = argc > 1 ? atoi(argv[1]) : 3;
  if (runs < 1) {
    fprintf(stderr, "usage: bench_install [RUNS]\n");
    return 2;
  }
  try {
    return runBench(runs);
  } catch (const std::exception& e) {
    fprintf(stderr, "bench_install: %s\n", e.what());
    return 1;
  }
}
