// Checks of what a setup run left in the install folder, as GoogleTest assertion results.
#include "install_checks.h"

#include <algorithm>

namespace e2e {

// Only the base name is compared, and case-insensitively through lstrcmpiA, so quarno32.ex_ in any
// case maps to QUARNO32.EXE, while every other member keeps its base name spelled as the archive
// has it.
std::string installedName(const ArchiveMember& member) {
  std::string name = baseName(member.name);
  return lstrcmpiA(name.c_str(), "quarno32.ex_") == 0 ? "QUARNO32.EXE" : name;
}

// "ok" or what differs between two files' bytes, for a failure message.
static std::string compareBytes(const std::string& expected, const std::string& seen) {
  // Callers detect a match by comparing the result with "ok", so the difference text built below
  // must never itself be "ok".
  if (expected == seen) return "ok";
  // at ends as the length of the common prefix, capped by the shorter file: expected "abcd"
  // against seen "abXd" gives "4 bytes instead of 4, first difference at byte 2", and against seen
  // "ab" gives "2 bytes instead of 4, first difference at byte 2".
  size_t at = 0;
  while (at < expected.size() && at < seen.size() && expected[at] == seen[at]) ++at;
  return std::to_string(seen.size()) + " bytes instead of " + std::to_string(expected.size()) +
         ", first difference at byte " + std::to_string(at);
}

::testing::AssertionResult memberInstalled(const Distribution& dist, const ArchiveMember& member,
                                           const std::string& folder, const std::string& name) {
  // folder is joined directly to name, so it must end in a separator.
  std::string path = folder + name;
  if (!fileExists(path)) return ::testing::AssertionFailure() << path << " is missing";
  FILETIME written = readFileTimes(path).lastWrite;
  // The expected time is derived from the member's stored DOS stamp, and both times are compared
  // as tick counts so the two FILETIME halves are checked as one number.
  FILETIME stamp = memberStamp(member);
  // The expected bytes come from the product file the member was packed from, not from the
  // archive, so any faulty extraction shows up here as a byte difference.
  std::string bytes = compareBytes(readFile(dist.productFileOf(member)), readFile(path));
  // Content is checked before the time, so a wrong file is reported by its bytes rather than by a
  // time mismatch.
  if (bytes != "ok") return ::testing::AssertionFailure() << path << " holds " << bytes;
  if (ticksOf(written) != ticksOf(stamp))
    return ::testing::AssertionFailure() << path << " was last written " << formatTime(written)
                                         << ", expected the member's DOS time " << formatTime(stamp);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult memberInstalled(const Distribution& dist, const ArchiveMember& member,
                                           const std::string& folder) {
  return memberInstalled(dist, member, folder, installedName(member));
}

::testing::AssertionResult looseFileInstalled(const Distribution& dist, const std::string& name,
                                              const std::string& folder, const FILETIME& copyStamp) {
  std::string path = folder + name;
  if (!fileExists(path)) return ::testing::AssertionFailure() << path << " is missing";
  FileTimes times = readFileTimes(path);  // before the read below, which may move the access time
  std::string bytes = compareBytes(readFile(dist.folder + name), readFile(path));
  if (bytes != "ok") return ::testing::AssertionFailure() << path << " holds " << bytes;
  // The three times are checked in the order creation, last-access, last-write against the same
  // copyStamp; the first one that differs is reported and the rest are not looked at.
  const std::pair<const char*, FILETIME> seen[] = {
      {"creation", times.creation}, {"last-access", times.lastAccess}, {"last-write", times.lastWrite}};
  for (const auto& time : seen)
    if (ticksOf(time.second) != ticksOf(copyStamp))
      return ::testing::AssertionFailure() << path << " has the " << time.first << " time "
                                           << formatTime(time.second) << ", expected copyStamp "
                                           << formatTime(copyStamp);
  return ::testing::AssertionSuccess();
}

// Upper-case copy, for comparing names as the file system does.
static std::string folded(std::string name) {
  // Upper-cases in place with the system's case mapping; an empty name converts zero characters
  // and comes back empty.
  CharUpperBuffA(&name[0], static_cast<DWORD>(name.size()));
  return name;
}

::testing::AssertionResult folderHolds(const std::string& folder, std::vector<std::string> names) {
  // Both lists are folded and sorted, so neither the listing order nor the letter case of either
  // side affects the result.
  std::vector<std::string> present = listFolder(folder);
  for (std::string& n : present) n = folded(n);
  for (std::string& n : names) n = folded(n);
  std::sort(present.begin(), present.end());
  std::sort(names.begin(), names.end());
  if (present == names) return ::testing::AssertionSuccess();
  std::string extra, missing;
  // binary_search needs the sorts above, and each side is looked up in the other: present {A, B}
  // against names {B, C} gives "<folder> holds also A; missing: C".
  for (const std::string& n : present)
    if (!std::binary_search(names.begin(), names.end(), n)) extra += " " + n;
  for (const std::string& n : names)
    if (!std::binary_search(present.begin(), present.end(), n)) missing += " " + n;
  return ::testing::AssertionFailure() << folder << " holds" << (extra.empty() ? "" : " also" + extra)
                                       << (missing.empty() ? "" : "; missing:" + missing);
}

// Order does not matter here because folderHolds sorts both sides before comparing.
std::vector<std::string> wholeInstallNames(const Distribution& dist) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : dist.members) names.push_back(installedName(m));
  names.insert(names.end(), std::begin(LOOSE_FILES), std::end(LOOSE_FILES));
  // The stub library is neither an archive member nor a loose file, so it is added by name;
  // expectWholeInstall checks its time separately.
  names.push_back("QNSHLSTB.DLL");
  names.push_back(HANDOVER_RECORD);
  return names;
}

// Collects dist.members up to the first member whose local header is at or past member's, so
// member itself is excluded and the first member gives an empty list; the names are base names,
// not installedName.
std::vector<std::string> namesBefore(const Distribution& dist, const ArchiveMember& member) {
  std::vector<std::string> names;
  for (const ArchiveMember& m : dist.members) {
    if (m.localHeaderOffset >= member.localHeaderOffset) break;
    names.push_back(baseName(m.name));
  }
  return names;
}

// folder must end in a separator. EXPECT rather than ASSERT lets the name check and every per-file
// check all report in one run.
void expectWholeInstall(const Distribution& dist, const std::string& folder) {
  EXPECT_TRUE(folderHolds(folder, wholeInstallNames(dist)));
  for (const ArchiveMember& m : dist.members) EXPECT_TRUE(memberInstalled(dist, m, folder));
  // The loose files carry the main executable's time as it came out of the archive.
  const ArchiveMember* mainProgram = dist.member("quarno32.ex_");
  // Without the main member there is no copyStamp, so the loose-file and stub-library checks are
  // skipped after the failure is recorded.
  if (mainProgram == nullptr) {
    ADD_FAILURE() << "the distribution has no quarno32.ex_";
    return;
  }
  FILETIME copyStamp = memberStamp(*mainProgram);
  for (const char* name : LOOSE_FILES) EXPECT_TRUE(looseFileInstalled(dist, name, folder, copyStamp));
  // The stub library carries the setup program's own time.
  EXPECT_EQ(ticksOf(readFileTimes(dist.setupExe).lastWrite),
            ticksOf(readFileTimes(folder + "QNSHLSTB.DLL").lastWrite));
}

} // namespace e2e
