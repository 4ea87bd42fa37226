// Install benchmark: the install phase of SETUP.EXE (OK pressed to the hand-over) on a
// distribution of about 20 MB (text, executables, incompressible data, a hundred small files),
// side by side in one run with the same work done other ways in the same prefix: qndist.exe
// extract of the same setup.qn as a whole process, xcopy of the installed files, and a silent
// install by an NSIS installer of the same payload.
//
// The same install from a signed distribution of the same product (its SETUP.EXE checks every
// file against its catalogue at OK) gives the check's share of the install phase, and the digest
// of setup.qn on each SHA-256 routine of this build gives their throughput here. Every timed
// install writes a log (/LOG): its stamps give the hand-over and, stage by stage, where the install
// phase goes.
//
// The same source builds the shipped i686 programs' benchmark and the x86-64 twin's (preset
// bench64), which runs natively in the 64-bit prefix on every x86-64 host.
//
//   bench_install.exe prepare FOLDER          makes the distribution in FOLDER (product\, dist\)
//   bench_install.exe run FOLDER [RUNS]       times RUNS rounds (default 3), alternating; prints
//                                             each round, the medians and their ratios
//   bench_install.exe silent FOLDER [RUNS]    the interactive install phase against a silent
//                                             install (/S /D=) and a silent one with /LOG
//
// bench/install/run.sh runs both and, between them, builds FOLDER\nsis-setup.exe from FOLDER\product
// with makensis and FOLDER\signed\dist\ with the native "qndist pack --sign" (Linux programs, so
// not from here). Nothing here asserts a ratio.
#include "distribution.h"
#include "e2e.h"
#include "resource.h"
#include "setup_run.h"
#include "sha256.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t TEXT_BYTES = 7u << 20;     // in seven text files
constexpr uint32_t RANDOM_BYTES = 6u << 20;   // in three incompressible files
constexpr uint32_t EXECUTABLE_BYTES = 7u << 20; // Wine's own PE libraries, taken whole until this much
constexpr int SMALL_FILES = 100;              // small texts, where the cost per file shows
constexpr uint32_t SMALL_FILE_BYTES = 3000;
constexpr DWORD TOOL_TIMEOUT_MS = 300000;     // one timed program, under emulation

const char NSIS_INSTALLER[] = "nsis-setup.exe"; // built by run.sh in FOLDER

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
  for (int i = 0; i < SMALL_FILES; ++i) {
    char name[16];
    snprintf(name, sizeof name, "NOTE%03d.TXT", i);
    e2e::writeTextFile(product + name, SMALL_FILE_BYTES, 500 + i);
    total += SMALL_FILE_BYTES;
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

// Runs a program to its end, its output thrown away; returns the seconds from just before its
// start to its end. Throws FixtureError when it cannot start, runs too long or ends with a code
// other than 0.
double timeProgram(const std::string& commandLine) {
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = nul;
  si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  Clock::time_point start = Clock::now();
  BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) throw e2e::FixtureError("cannot start " + commandLine);
  DWORD waited = WaitForSingleObject(pi.hProcess, TOOL_TIMEOUT_MS);
  double seconds = secondsSince(start);
  DWORD code = 1;
  if (waited == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (waited != WAIT_OBJECT_0) throw e2e::FixtureError(commandLine + " did not end in time");
  if (code != 0) throw e2e::FixtureError(commandLine + " ended with " + std::to_string(code));
  return seconds;
}

// The system clock as 100-ns ticks, the scale of file times.
uint64_t systemTicksNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return e2e::ticksOf(now);
}

// A setup's log (/LOG): its events with their milliseconds since the setup's start, and the
// clock at that start, from the first line ("... run started YYYY-MM-DD hh:mm:ss.mmm UTC").
struct RunLog {
  std::vector<std::pair<unsigned long, std::string>> events;
  uint64_t startTicks = 0;  // the system clock, in 100-ns ticks, at stamp 0

  // The clock at a stamp of the log.
  uint64_t ticksAt(unsigned long ms) const { return startTicks + ms * 10000ULL; }
  // The first event at or after `from` that begins with `prefix`; events.size() when there is none.
  size_t find(const char* prefix, size_t from = 0) const {
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].second.compare(0, strlen(prefix), prefix) == 0) return i;
    return events.size();
  }
};

RunLog readRunLog(const std::string& path) {
  RunLog log;
  std::string text = e2e::readFile(path);
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t event = line.find(" ms  ");
    if (event == std::string::npos) continue;
    log.events.emplace_back(std::stoul(line), line.substr(event + 5));
  }
  size_t first = log.find("Quarno Setup, build of ");
  size_t clock = first == log.events.size() ? std::string::npos : log.events[first].second.find("run started ");
  SYSTEMTIME at = {};
  if (clock == std::string::npos ||
      sscanf(log.events[first].second.c_str() + clock, "run started %hu-%hu-%hu %hu:%hu:%hu.%hu", &at.wYear,
             &at.wMonth, &at.wDay, &at.wHour, &at.wMinute, &at.wSecond, &at.wMilliseconds) != 7)
    throw e2e::FixtureError(path + " has no start time");
  FILETIME startClock;
  SystemTimeToFileTime(&at, &startClock);
  log.startTicks = e2e::ticksOf(startClock) - log.events[first].first * 10000ULL;
  return log;
}

// The stages of the install phase, each ended by the first log event after the previous one that
// begins with its text; the first begins at OK pressed, the last ends at the main program's
// record. Together they are the whole install phase.
//
// A boundary is only as exact as the log's stamps: the setup stamps its lines with the tick count
// (GetTickCount since its start), which under Wine moves in steps (mostly 16 to 20 ms here, some
// far longer on a loaded host) and lags the system clock by up to a step, while OK and the record
// are read from the system clock. So a stage is known to a step or two of the tick count, not to
// a millisecond; where the clocks meet (OK, the first log line, the record) a stage may even come
// out below zero.
struct Stage {
  const char* name;
  const char* endEvent;  // nullptr: the main program's record
};
const Stage STAGES[] = {
    {"OK to its handler", "folder chosen: "},
    {"the folder's checks (form, own folder, help file)", "distribution check: started"},
    {"the catalogue check", "distribution check: passed"},
    {"the size, the 16-bit copy, the folder made", "folder created: "},
    {"the stub file (shell extension's release, stub written)", "stub library "},
    {"the dialogs (folder dialog ended, progress dialog shown)", "extraction: started"},
    {"the extraction", "extraction: complete"},
    {"the copy of the loose files", "copy: complete"},
    {"checked files' copies released, meter filled, the rename", "renamed into place: "},
    {"closing (progress dialog, shell registrations)", "hand-over: "},
    {"the hand-over (the main program's process created)", "exit code 0"},
    {"the main program, started, to its record", nullptr},
};
constexpr size_t STAGE_COUNT = sizeof STAGES / sizeof STAGES[0];

// The stages of one install, in seconds, from its log: OK pressed at `pressed` and the main
// program's record written at `recorded` (system clock ticks).
struct StageTimes {
  std::vector<double> seconds;  // by STAGES, none below zero
  std::vector<double> belowZero; // by STAGES: how far a stage came out below zero before it was
                                 // taken as 0 (the next stage then begins at the later boundary and
                                 // is that much short); 0 for the others
};

StageTimes stagesOf(const RunLog& log, uint64_t pressed, uint64_t recorded) {
  StageTimes times;
  uint64_t previous = pressed;
  size_t at = 0;
  for (const Stage& stage : STAGES) {
    uint64_t end = recorded;
    if (stage.endEvent != nullptr) {
      at = log.find(stage.endEvent, at);
      if (at == log.events.size()) throw e2e::FixtureError(std::string("the log has no \"") + stage.endEvent + "\" line");
      end = log.ticksAt(log.events[at].first);
    }
    // The clocks disagree by up to a step of the log's tick count (above): a stage may end before
    // it began.
    times.seconds.push_back(end > previous ? (end - previous) / 1e7 : 0);
    times.belowZero.push_back(end < previous ? (previous - end) / 1e7 : 0);
    previous = std::max(previous, end);
  }
  return times;
}

// The phases of one install, in seconds.
struct InstallTimes {
  double dialog;    // SETUP.EXE started to the install-folder dialog shown
  double setupEnd;  // OK pressed to SETUP.EXE ended (the main program has been started)
  double phase;     // OK pressed to the main program started: its record's last-write time
  double handOver;  // OK pressed to the hand-over: the main program's process created (the log's
                    // "exit code" line, written once CreateProcess has returned)
  StageTimes stages;  // with a log: the install phase by STAGES
};

// Removes a log that an earlier run wrote: the setup adds to an existing log, and the log's reader
// takes the first start line it finds. Throws FixtureError when the log stays.
void removeEarlierLog(const std::string& log) {
  if (DeleteFileA(log.c_str())) return;
  DWORD error = GetLastError();
  if (e2e::fileExists(log))
    throw e2e::FixtureError("cannot remove the earlier log " + log + " (error " + std::to_string(error) + ")");
}

// One whole install into the proposed folder. The installed main program's record (written last
// in its run) gives the time to its end from the record's last-write time, so no polling interval
// enters the figure. With `log` the setup writes its log there (/LOG), which gives the install
// phase (OK to the hand-over, its "exit code" line) and the stages.
InstallTimes timeInstall(const e2e::Distribution& dist, const std::string& folder, const std::string& log = "") {
  e2e::removeTree(folder);
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  if (!log.empty()) removeEarlierLog(log);
  e2e::Session session;
  InstallTimes times{};
  Clock::time_point start = Clock::now();
  e2e::Window dialog = e2e::startSetup(session, dist, log.empty() ? "" : "/LOG=\"" + log + "\"");
  times.dialog = secondsSince(start);
  if (dialog.text(IDC_FOLDER) != folder) throw e2e::FixtureError("the setup proposes " + dialog.text(IDC_FOLDER));
  uint64_t pressed = systemTicksNow();
  Clock::time_point ok = Clock::now();
  dialog.click(IDOK);
  if (session.waitForExit(e2e::SETUP_INSTALL_MS) != 0) throw e2e::FixtureError("the install failed");
  times.setupEnd = secondsSince(ok);
  e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
  uint64_t recorded = e2e::ticksOf(e2e::readFileTimes(folder + "\\" + e2e::HANDOVER_RECORD).lastWrite);
  times.phase = recorded > pressed ? (recorded - pressed) / 1e7 : 0;
  if (!log.empty()) {
    RunLog runLog = readRunLog(log);
    times.stages = stagesOf(runLog, pressed, recorded);
    size_t end = runLog.find("exit code 0");
    if (end == runLog.events.size()) throw e2e::FixtureError(log + " has no \"exit code 0\" line");
    uint64_t handedOver = runLog.ticksAt(runLog.events[end].first);
    times.handOver = handedOver > pressed ? (handedOver - pressed) / 1e7 : 0;
  }
  return times;
}

// One silent install (SETUP.EXE /S /D=folder, with `extraArgs`) into `folder`, timed from the
// moment before the setup is started to the main program started (its record's last-write time,
// as for the install phase). It holds the whole run: the process start and the checks that an
// interactive run makes before its dialog, which the install phase leaves out.
// With `log` (the file /LOG names) *fromFolder is also the time from the silent run's start on its
// folder to the main program started: the span that OK starts in an interactive run. The log's
// first line gives the clock time at its own stamp ("run started ... UTC"), the "folder chosen"
// line its stamp, both in milliseconds since the setup's start.
double timeSilentInstall(const e2e::Distribution& dist, const std::string& folder, const std::string& log = "",
                         double* fromFolder = nullptr) {
  e2e::removeTree(folder);
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  std::string extraArgs;
  if (!log.empty()) {
    removeEarlierLog(log);
    extraArgs = "/LOG=\"" + log + "\" ";
  }
  e2e::Session session;
  uint64_t started = systemTicksNow();
  DWORD code = e2e::runSilently(session, dist, extraArgs + "/S /D=\"" + folder + "\"");
  if (code != 0) throw e2e::FixtureError("the silent install ended with " + std::to_string(code));
  e2e::waitForHandOverRecord(folder + "\\", e2e::HANDOVER_MS);
  uint64_t recorded = e2e::ticksOf(e2e::readFileTimes(folder + "\\" + e2e::HANDOVER_RECORD).lastWrite);
  if (fromFolder != nullptr) {
    RunLog run = readRunLog(log);
    size_t line = run.find("folder chosen: ");
    if (line == run.events.size()) throw e2e::FixtureError("the log has no \"folder chosen\" line");
    uint64_t chosen = run.ticksAt(run.events[line].first);
    *fromFolder = recorded > chosen ? (recorded - chosen) / 1e7 : 0;
  }
  return recorded > started ? (recorded - started) / 1e7 : 0;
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

// FOLDER as given, with one trailing backslash.
std::string folderArgument(const char* text) {
  std::string folder = text;
  if (folder.empty()) throw e2e::FixtureError("no folder given");
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

// The distribution that "prepare" made in root, or the signed one run.sh made from it.
e2e::Distribution preparedDistribution(const std::string& root, const std::string& folder = "dist\\") {
  e2e::Distribution dist;
  dist.root = root;
  dist.product = root + "product\\";
  dist.folder = root + folder;
  dist.setupExe = dist.folder + "SETUP.EXE";
  dist.archive = dist.folder + "setup.qn";
  dist.members = e2e::readArchiveMembers(dist.archive);
  return dist;
}

int prepare(const std::string& root) {
  e2e::removeTree(root);
  e2e::makeFolders(root);
  uint64_t added = 0;
  e2e::Distribution dist =
      e2e::makeDistribution(root, [&](const std::string& product) { added = addBenchFiles(product); });
  printf("prepared %s: %u members and 7 loose files, %.1f MB added to the sample product\n", root.c_str(),
         static_cast<unsigned>(dist.members.size()), added / 1e6);
  return 0;
}

// Seconds of the fastest of three digests of `bytes` on `path`.
double digestSeconds(const std::string& bytes, Sha256Path path) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    Clock::time_point start = Clock::now();
    Sha256 hash;
    sha256Begin(&hash, path);
    for (size_t at = 0; at < bytes.size(); at += 65536)  // as the setup reads it
      sha256Add(&hash, bytes.data() + at, std::min<size_t>(65536, bytes.size() - at));
    uint8_t digest[SHA256_DIGEST_BYTES];
    sha256End(&hash, digest);
    best = std::min(best, secondsSince(start));
  }
  return best;
}

// Seconds of the fastest of three rounds of the check's own work on the distribution's files, as
// the setup does it: each opened for reading, read in 64 KiB pieces and digested (the routine
// that SHA256_AUTO chooses here).
double checkSeconds(const e2e::Distribution& dist) {
  std::vector<std::string> files{dist.archive};
  for (const char* name : e2e::LOOSE_FILES) files.push_back(dist.folder + name);
  static char buffer[65536];
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    Clock::time_point start = Clock::now();
    for (const std::string& path : files) {
      HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file == INVALID_HANDLE_VALUE) throw e2e::FixtureError("cannot open " + path);
      Sha256 hash;
      sha256Begin(&hash);
      DWORD got = 0;
      while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) sha256Add(&hash, buffer, got);
      uint8_t digest[SHA256_DIGEST_BYTES];
      sha256End(&hash, digest);
      CloseHandle(file);
    }
    best = std::min(best, secondsSince(start));
  }
  return best;
}

// Prints the digest throughput of setup.qn on both routines of this build.
void printDigestThroughput(const std::string& archive) {
  std::string bytes = e2e::readFile(archive);
  double portable = digestSeconds(bytes, SHA256_PORTABLE);
  printf("SHA-256 of setup.qn (%.1f MB) in this process: portable %.1f MB/s (%.0f ms)", bytes.size() / 1e6,
         bytes.size() / portable / 1e6, portable * 1e3);
  if (sha256HasExtensions()) {
    double extensions = digestSeconds(bytes, SHA256_EXTENSIONS);
    printf(", SHA extensions %.1f MB/s (%.0f ms)\n", bytes.size() / extensions / 1e6, extensions * 1e3);
  } else {
    printf("; the processor as this program sees it has no SHA extensions\n");
  }
}

// Medians of one kind of install (unsigned or signed), in seconds.
struct InstallMedians {
  double handOver;  // OK to the hand-over: the install phase
  double record;    // OK to the main program's record
};

// One stage's values over the rounds, in milliseconds.
std::vector<double> stageMs(const std::vector<StageTimes>& rounds, size_t stage, bool belowZero = false) {
  std::vector<double> ms;
  for (const StageTimes& round : rounds) ms.push_back((belowZero ? round.belowZero : round.seconds)[stage] * 1e3);
  return ms;
}

// Prints where the time from OK to the main program's record goes, stage by stage: each stage's
// median over the rounds and its share of the median install phase (OK to the hand-over; the last
// stage follows it), unsigned and signed; then the stages that came out below zero in some round.
// The medians of the stages need not add up to the median of the whole.
void printStageBreakdown(const std::vector<StageTimes>& stages, const std::vector<StageTimes>& signedStages,
                         const InstallMedians& unsignedMedians, const InstallMedians& signedMedians, double extract) {
  printf("where the install phase goes (from the setup's log; medians of %zu rounds):\n", stages.size());
  printf("  %-58s %9s %6s %9s %6s\n", "stage", "unsigned", "share", "signed", "share");
  double sum = 0, signedSum = 0;
  for (size_t s = 0; s < STAGE_COUNT; ++s) {
    double ms = median(stageMs(stages, s)), signedMs = median(stageMs(signedStages, s));
    sum += ms;
    signedSum += signedMs;
    if (STAGES[s].endEvent == nullptr)
      printf("  %-58s %6.1f ms %6s %6.1f ms %6s\n", STAGES[s].name, ms, "after", signedMs, "after");
    else
      printf("  %-58s %6.1f ms %5.1f%% %6.1f ms %5.1f%%\n", STAGES[s].name, ms, ms / (unsignedMedians.handOver * 10),
             signedMs, signedMs / (signedMedians.handOver * 10));
  }
  printf("  %-58s %6.1f ms %6s %6.1f ms\n", "sum of the stages' medians", sum, "", signedSum);
  printf("  %-58s %6.1f ms %6s %6.1f ms\n", "OK to the main program's record, median", unsignedMedians.record * 1e3,
         "", signedMedians.record * 1e3);
  printf("  %-58s %6.1f ms %6s %6.1f ms\n", "install phase (OK to the hand-over), median",
         unsignedMedians.handOver * 1e3, "", signedMedians.handOver * 1e3);
  size_t extractionStage = 0;
  while (strcmp(STAGES[extractionStage].name, "the extraction") != 0) ++extractionStage;
  double extraction = median(stageMs(stages, extractionStage)) / 1e3;
  printf("  the setup's extraction stage / qndist extract (a whole process) %.2f; the install phase beyond the "
         "extraction stage %.1f ms\n",
         extraction / extract, (unsignedMedians.handOver - extraction) * 1e3);
  // Taken as 0 above, each such stage hides its error in the next one: how often and how far.
  printf("  stages below zero before they were taken as 0 (the log's tick count against the system clock; the "
         "next stage is that much short):");
  bool any = false;
  for (size_t s = 0; s < STAGE_COUNT; ++s) {
    std::vector<double> below = stageMs(stages, s, true), signedBelow = stageMs(signedStages, s, true);
    auto roundsBelow = [](const std::vector<double>& ms) {
      return static_cast<long>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 0; }));
    };
    long n = roundsBelow(below), signedN = roundsBelow(signedBelow);
    if (n + signedN == 0) continue;
    printf("\n    %s: unsigned %ld of %zu rounds (down to -%.1f ms), signed %ld of %zu (down to -%.1f ms)",
           STAGES[s].name, n, below.size(), *std::max_element(below.begin(), below.end()), signedN,
           signedBelow.size(), *std::max_element(signedBelow.begin(), signedBelow.end()));
    any = true;
  }
  printf(any ? "\n" : " none\n");
}

int run(const std::string& root, int runs) {
  e2e::Distribution dist = preparedDistribution(root);
  e2e::Distribution signedDist = preparedDistribution(root, "signed\\dist\\");
  if (e2e::readFile(signedDist.setupExe).find("QNCATLG1") == std::string::npos)
    throw e2e::FixtureError(signedDist.setupExe + " carries no catalogue (bench/install/run.sh signs it)");
  std::string nsis = root + NSIS_INSTALLER;
  if (!e2e::fileExists(nsis)) throw e2e::FixtureError(nsis + " is missing (bench/install/run.sh builds it)");
  uint64_t productBytes = 0;
  for (const e2e::ArchiveMember& m : dist.members) productBytes += m.size;
  for (const char* name : e2e::LOOSE_FILES) productBytes += e2e::readFile(dist.folder + name).size();
  printf("distribution: %u members and 7 loose files, %.1f MB of files, setup.qn %.1f MB, %s %.1f MB\n",
         static_cast<unsigned>(dist.members.size()), productBytes / 1e6, e2e::readFile(dist.archive).size() / 1e6,
         NSIS_INSTALLER, e2e::readFile(nsis).size() / 1e6);

  const std::string installed = programsFolderForBench();
  std::string output = root + "out\\";
  const std::string log = root + "install.log";
  printf("this build: %s programs; the processor, as they see it, %s the SHA extensions\n",
         sizeof(void*) == 8 ? "x86-64 (the benchmark twin)" : "i686 (the shipped ones)",
         sha256HasExtensions() ? "has" : "has not");
  printDigestThroughput(dist.archive);
  std::vector<double> dialogs, setupEnds, phases, signedPhases, extracts, copies, nsisInstalls;
  std::vector<double> handOvers, signedHandOvers;
  std::vector<StageTimes> stages, signedStages;
  for (int round = 0; round < runs; ++round) {
    e2e::removeTree(output);
    e2e::makeFolders(output);
    // The signed install goes first in every other round, so that neither takes the warmer place.
    InstallTimes signedTimes{};
    if (round % 2 == 1) signedTimes = timeInstall(signedDist, installed, log);
    InstallTimes times = timeInstall(dist, installed, log);
    if (round % 2 == 0) signedTimes = timeInstall(signedDist, installed, log);
    stages.push_back(times.stages);
    signedStages.push_back(signedTimes.stages);
    signedPhases.push_back(signedTimes.phase);
    handOvers.push_back(times.handOver);
    signedHandOvers.push_back(signedTimes.handOver);
    dialogs.push_back(times.dialog);
    setupEnds.push_back(times.setupEnd);
    phases.push_back(times.phase);
    // Each into a folder that does not exist yet, as the install's folder did not.
    extracts.push_back(timeProgram("\"" + e2e::qndistProgram() + "\" extract \"" + dist.archive + "\" \"" + output +
                                   "extract\""));
    copies.push_back(timeProgram("cmd.exe /c xcopy /e /i /q /y \"" + installed + "\" \"" + output + "copy\""));
    nsisInstalls.push_back(timeProgram("\"" + nsis + "\" /S /D=" + output + "nsis"));
    printf("round %d: OK to the hand-over %.3f s, to the main program's record %.3f s (SETUP.EXE ended %.3f s "
           "after OK; its dialog %.2f s after start), signed %.3f / %.3f s, qndist extract %.3f s, xcopy %.3f s, "
           "NSIS silent install %.3f s\n",
           round + 1, times.handOver, times.phase, times.setupEnd, times.dialog, signedTimes.handOver,
           signedTimes.phase, extracts.back(), copies.back(), nsisInstalls.back());
  }
  e2e::removeTree(output);
  e2e::removeTree(installed);
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  DeleteFileA(log.c_str());

  double phase = median(phases), extract = median(extracts), copy = median(copies), nsisInstall = median(nsisInstalls);
  double handOver = median(handOvers), signedHandOver = median(signedHandOvers);
  // The install phase runs from OK to the hand-over: what follows is the main program's own start
  // (its libraries, its registration of the stub library, its record), no longer the setup's.
  printf("medians of %d: install phase (OK to the hand-over) %.3f s, OK to the main program's record %.3f s, "
         "qndist extract %.3f s, xcopy %.3f s, NSIS silent install %.3f s\n",
         runs, handOver, phase, extract, copy, nsisInstall);
  printf("ratios: install phase / qndist extract %.2f (goal: at most 1.3), NSIS / install phase %.2f (goal: at "
         "least 2), install phase / xcopy %.2f; to the main program's record: / qndist extract %.2f, NSIS / it %.2f\n",
         handOver / extract, nsisInstall / handOver, handOver / copy, phase / extract, nsisInstall / phase);
  // The install phase holds an extraction of the same archive and a process creation (the main
  // program's, to CreateProcess's return), the extract figure a whole process's start and end:
  // NSIS / extract is about the best NSIS / install phase this rig allows.
  printf("for scale: NSIS / qndist extract %.2f\n", nsisInstall / extract);
  double signedPhase = median(signedPhases);
  printf("signed distribution (every file checked against the catalogue at OK): install phase %.3f s, "
         "signed / unsigned %.3f, %+.1f %% (goal: at most +10 %% where the processor has SHA extensions; "
         "this one, as the setup sees it: %s); to the main program's record %.3f s, %+.1f %%\n",
         signedHandOver, signedHandOver / handOver, (signedHandOver / handOver - 1) * 100,
         sha256HasExtensions() ? "has them" : "has none", signedPhase, (signedPhase / phase - 1) * 100);
  printStageBreakdown(stages, signedStages, {handOver, phase}, {signedHandOver, signedPhase}, extract);
  // On a busy machine the fastest rounds are the least disturbed ones.
  double fastest = *std::min_element(handOvers.begin(), handOvers.end());
  double fastestSigned = *std::min_element(signedHandOvers.begin(), signedHandOvers.end());
  printf("fastest of %d: install phase %.3f s, signed %.3f s (%+.1f %%)\n", runs, fastest, fastestSigned,
         (fastestSigned / fastest - 1) * 100);
  // The difference of two medians of a whole install is as noisy as the install; the check's own
  // work, timed in this process, is the steadier figure of what it adds.
  double check = checkSeconds(signedDist);
  printf("the check's own work (open, read and digest the 8 files) in this process: %.0f ms, %.1f %% of the "
         "unsigned install phase\n",
         check * 1e3, check / handOver * 100);
  return 0;
}

// The log's own work: the lines of a silent install's log written again, each with its own
// WriteFile as the setup writes them, into a new file; the best of five, in seconds.
double logWriteSeconds(const std::string& logText, const std::string& path) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < logText.size(); start = end + 1) {
    end = logText.find('\n', start);
    if (end == std::string::npos) end = logText.size() - 1;
    lines.push_back(logText.substr(start, end - start + 1));
  }
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    Clock::time_point start = Clock::now();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw e2e::FixtureError("cannot create " + path);
    for (const std::string& line : lines) {
      DWORD written;
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    CloseHandle(file);
    best = std::min(best, secondsSince(start));
  }
  DeleteFileA(path.c_str());
  return best;
}

// The unattended install against the interactive one, round after round in turn: the interactive
// install phase (OK to the main program started), a silent install as a whole run, and a silent
// install that writes a log. Prints each round, the medians and the ratios; asserts nothing.
int runSilent(const std::string& root, int runs) {
  e2e::Distribution dist = preparedDistribution(root);
  const std::string installed = programsFolderForBench();
  const std::string log = root + "silent.log";
  std::vector<double> phases, silents, logged, silentPhases;
  for (int round = 0; round < runs; ++round) {
    // The three take turns at the first place, so that none always finds the caches warmest.
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
      case 0: phases.push_back(timeInstall(dist, installed).phase); break;
      case 1: silents.push_back(timeSilentInstall(dist, installed)); break;
      default: {
        double fromFolder = 0;
        logged.push_back(timeSilentInstall(dist, installed, log, &fromFolder));
        silentPhases.push_back(fromFolder);
        break;
      }
      }
    }
    printf("round %d: interactive install phase %.3f s, silent whole run %.3f s, silent with a log %.3f s "
           "(from its folder's check %.3f s)\n",
           round + 1, phases.back(), silents.back(), logged.back(), silentPhases.back());
  }
  const std::string logText = e2e::readFile(log);
  size_t logLines = std::count(logText.begin(), logText.end(), '\n');
  double logWrites = logWriteSeconds(logText, root + "rewritten.log");
  e2e::removeTree(installed);
  e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  DeleteFileA(log.c_str());
  double phase = median(phases), silent = median(silents), withLog = median(logged);
  double silentPhase = median(silentPhases);
  printf("median of %d: the silent run from its folder's check to the main program started %.3f s, "
         "interactive install phase (OK to the same) %.3f s: ratio %.3f (goal: at most 1)\n",
         runs, silentPhase, phase, silentPhase / phase);
  printf("medians of %d: interactive install phase %.3f s, silent whole run %.3f s, silent with a log %.3f s "
         "(%zu log lines)\n",
         runs, phase, silent, withLog, logLines);
  printf("ratios: silent whole run / interactive install phase %.3f (goal: at most 1), "
         "silent with a log / silent %.3f (goal: at most 1.02)\n",
         silent / phase, withLog / silent);
  // On a busy machine the fastest rounds are the least disturbed ones.
  double fastPhase = *std::min_element(phases.begin(), phases.end());
  double fastSilent = *std::min_element(silents.begin(), silents.end());
  double fastLogged = *std::min_element(logged.begin(), logged.end());
  printf("fastest of %d: interactive install phase %.3f s, silent whole run %.3f s (%.3f), silent with a log "
         "%.3f s (%.3f)\n",
         runs, fastPhase, fastSilent, fastSilent / fastPhase, fastLogged, fastLogged / fastSilent);
  // Two whole installs differ by more than the log can add; its own work, timed here, is the
  // steadier figure of what it costs.
  printf("the log's own work (its %zu lines, one WriteFile each) in this process: %.2f ms, %.2f %% of the fastest "
         "silent run\n",
         logLines, logWrites * 1e3, logWrites / fastSilent * 100);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  bool prepareMode = argc == 3 && strcmp(argv[1], "prepare") == 0;
  bool silentMode = (argc == 3 || argc == 4) && strcmp(argv[1], "silent") == 0;
  bool runMode = (argc == 3 || argc == 4) && (strcmp(argv[1], "run") == 0 || silentMode);
  int runs = argc == 4 ? atoi(argv[3]) : 3;
  if ((!prepareMode && !runMode) || runs < 1) {
    fprintf(stderr, "usage: bench_install prepare FOLDER\n       bench_install run FOLDER [RUNS]\n"
                    "       bench_install silent FOLDER [RUNS]\n");
    return 2;
  }
  try {
    std::string root = folderArgument(argv[2]);
    return prepareMode ? prepare(root) : silentMode ? runSilent(root, runs) : run(root, runs);
  } catch (const std::exception& e) {
    fprintf(stderr, "bench_install: %s\n", e.what());
    return 1;
  }
}
