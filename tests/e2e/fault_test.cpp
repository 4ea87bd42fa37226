// End to end: faults met after the folder was accepted. Each shows its message, then message
// 1006, and leaves what was finished before it and no partly written member or file.
#include "e2e_gtest.h"
#include "install_checks.h"
#include "install_texts.h"
#include "resource.h"
#include "setup_run.h"

namespace {

class Fault : public e2e::SessionTest {
protected:
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }

  // Starts the setup, installs into `folder`, and expects the fault's box (OK alone) owned by
  // the progress dialog, then message 1006 and the end.
  void expectFault(e2e::Session& run, const e2e::Distribution& dist, const std::string& folder,
                   const std::string& caption, const std::string& text) {
    e2e::Window dialog = e2e::startSetup(run, dist);
    e2e::chooseFolder(dialog, folder);
    e2e::Window progress = e2e::waitForProgressDialog(run);
    e2e::Window box = e2e::expectBox(run, caption, text, {IDOK});
    EXPECT_EQ(progress.handle(), e2e::ownerOf(box));
    box.press(IDOK);
    e2e::expectNotInstalledEnd(run, EXIT_INSTALL_FAILED);
  }

  // How far the extraction got before the fault.
  enum class Extracted { Nothing, MembersBefore, EveryMember };

  // The folder holds the members extracted (those before the member `stop`, or every member),
  // each installed as it should be under its stored name (the main executable not renamed), and
  // `others`, and nothing else.
  void expectLeft(const e2e::Distribution& dist, const std::string& dir, Extracted extracted, const std::string& stop,
                  std::vector<std::string> others) {
    std::vector<std::string> names = others;
    if (extracted != Extracted::Nothing) {
      const e2e::ArchiveMember* stopAt = extracted == Extracted::MembersBefore ? dist.member(stop) : nullptr;
      ASSERT_TRUE(extracted == Extracted::EveryMember || stopAt) << "no member " << stop;
      for (const e2e::ArchiveMember& m : dist.members) {
        if (stopAt && m.localHeaderOffset >= stopAt->localHeaderOffset) break;
        EXPECT_TRUE(e2e::memberInstalled(dist, m, dir, e2e::baseName(m.name)));
        names.push_back(e2e::baseName(m.name));
      }
    }
    EXPECT_TRUE(e2e::folderHolds(dir, names));
  }

  e2e::TempFolder temp{"fault"};
};

// An incompressible member, stored as it is, so that a damaged byte gives a known CRC.
void addStoredMember(const std::string& product) { e2e::writeRandomFile(product + "QNDATA.BIN", 65536, 7); }

// A damaged byte in a member: message 1033 with both CRCs, and that member's file is not left.
TEST_F(Fault, DamagedMember) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path(), addStoredMember);
  const e2e::ArchiveMember* damaged = dist.member("QNDATA.BIN");
  ASSERT_NE(nullptr, damaged);
  ASSERT_EQ(0, damaged->method) << "the member must be stored for its damaged CRC to be known";
  const uint32_t at = 1000;
  e2e::flipByte(dist.archive, damaged->dataOffset + at);
  std::string bytes = e2e::readFile(dist.productFileOf(*damaged));
  bytes[at] = static_cast<char>(~bytes[at]);
  const std::string folder = temp.path() + "install";

  ASSERT_TRUE(e2e::steps([&] {
    expectFault(session, dist, folder, e2e::DEFAULT_BOX_CAPTION,
                e2e::damagedMember(folder + "\\QNDATA.BIN", e2e::crc32Of(bytes), damaged->crc));
  }));
  expectLeft(dist, folder + "\\", Extracted::MembersBefore, "QNDATA.BIN", {"QNSHLSTB.DLL"});
}

// The archive ends inside a member's data: message 1037 with the archive's path; the member
// being written is removed.
TEST_F(Fault, TruncatedArchive) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const e2e::ArchiveMember* cut = dist.member("quarno32.ex_");
  ASSERT_NE(nullptr, cut);
  e2e::truncateFile(dist.archive, cut->dataOffset + cut->compressedSize / 2);
  const std::string folder = temp.path() + "install";

  ASSERT_TRUE(e2e::steps(
      [&] { expectFault(session, dist, folder, e2e::DEFAULT_BOX_CAPTION, e2e::readError(dist.folder + "setup.qn")); }));
  expectLeft(dist, folder + "\\", Extracted::MembersBefore, "quarno32.ex_", {"QNSHLSTB.DLL"});
}

// Drive Q: (2 MiB) cannot take a file of 3 MiB: a member (message 1036) or a loose file (1019).
// The message names it, no part of it stays, and what was finished before it does.
TEST_F(Fault, FullDisk) {
  const struct {
    const char* name;         // the file of 3 MiB
    std::string caption;
    std::string (*text)(const std::string& path);
    Extracted extracted;      // the members before it, or every member (it is a loose file)
  } cases[] = {
      {"PACKAGE.BIN", e2e::DEFAULT_BOX_CAPTION, e2e::diskFull, Extracted::MembersBefore},
      {"README.TXT", "Quarno Setup", e2e::writeError, Extracted::EveryMember},
  };
  const std::string folder = "Q:\\Quarno";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ULARGE_INTEGER free{}, total{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("Q:\\", &free, nullptr, &total)) << "the rig's drive Q: is missing";
    ASSERT_LT(total.QuadPart, 3u << 20);
    ASSERT_GT(free.QuadPart, 1u << 20) << "drive Q: is not empty";
    const std::string name = c.name;
    const std::string root = temp.path() + "case" + std::to_string(++n) + "\\";
    e2e::makeFolders(root);
    e2e::Distribution dist = e2e::makeDistribution(
        root, [&](const std::string& product) { e2e::writeRandomFile(product + name, 3u << 20, 11); });
    struct Cleanup {
      std::string folder;
      ~Cleanup() { e2e::removeTree(folder); }
    } cleanup{folder};
    e2e::Session run;
    run.setFailureScreenshot(temp.path() + "full-disk.bmp");
    ASSERT_TRUE(e2e::steps([&] { expectFault(run, dist, folder, c.caption, c.text(folder + "\\" + name)); }))
        << run.transcript();
    expectLeft(dist, folder + "\\", c.extracted, name, {"QNSHLSTB.DLL"});
  }
}

// A read-only file of an earlier install where the setup must write. A member or a loose file:
// its message, owned by the progress dialog, and what was finished before it. The main program:
// it cannot be opened exclusively either, so the folder is refused as one whose program file is
// in use, before anything is written. Each time the old file stays unchanged, then message 1006.
TEST_F(Fault, ReadOnlyFileInTheFolder) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  const struct {
    const char* name;        // the read-only file
    std::string caption;
    std::string (*text)(const std::string& folder);
    bool fromProgress;       // the box is owned by the progress dialog, not the folder dialog
    Extracted extracted;     // the members before it, every member, or none
    std::vector<std::string> others;  // what else the folder holds afterwards
  } cases[] = {
      {"QUARNO.INI", e2e::DEFAULT_BOX_CAPTION,
       [](const std::string& f) { return e2e::cannotCreateMember(f + "\\QUARNO.INI"); }, true,
       Extracted::MembersBefore, {"QNSHLSTB.DLL", "QUARNO.INI"}},
      {"README.TXT", "Quarno Setup", [](const std::string& f) { return e2e::cannotWrite(f + "\\README.TXT"); }, true,
       Extracted::EveryMember, {"QNSHLSTB.DLL", "README.TXT"}},
      {"QUARNO32.EXE", "Quarno Setup", [](const std::string&) { return e2e::fileInUse("quarno32.exe"); }, false,
       Extracted::Nothing, {"QUARNO32.EXE"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = temp.path() + "install" + std::to_string(++n);
    const std::string old = folder + "\\" + c.name;
    e2e::makeFolders(folder);
    e2e::writeFile(old, "an earlier copy");
    SetFileAttributesA(old.c_str(), FILE_ATTRIBUTE_READONLY);
    e2e::Session run;
    run.setFailureScreenshot(temp.path() + "read-only.bmp");
    ASSERT_TRUE(e2e::steps([&] {
      e2e::Window dialog = e2e::startSetup(run, dist);
      e2e::chooseFolder(dialog, folder);
      e2e::Window box = e2e::expectBox(run, c.caption, c.text(folder), {IDOK});
      if (c.fromProgress) {
        EXPECT_TRUE(GetDlgItem(e2e::ownerOf(box), IDC_STATUS)) << "the box's owner is not the progress dialog";
      } else {
        EXPECT_EQ(dialog.handle(), e2e::ownerOf(box));
      }
      box.press(IDOK);
      e2e::expectNotInstalledEnd(run, c.fromProgress ? EXIT_INSTALL_FAILED : EXIT_RESTART_NEEDED);
    })) << run.transcript();
    EXPECT_EQ("an earlier copy", e2e::readFile(old));
    expectLeft(dist, folder + "\\", c.extracted, c.name, c.others);
  }
}

// An archive without "quarno32.ex_": the copy stamp stays 0, the rename fails with 1018 naming
// QUARNO32.EXE, then 1006; everything else is installed, and nothing is started. A zero file
// time changes no time (SetFileTime), so every copy keeps the times of its own writing, none
// taken from the distribution or another file.
TEST_F(Fault, MissingMainExecutable) {
  e2e::Distribution dist = e2e::makeDistribution(temp.path());
  e2e::renameMember(dist, "quarno32.ex_", "quarno32.bin");
  const std::string folder = temp.path() + "install";
  const std::string dir = folder + "\\";
  FILETIME started;
  GetSystemTimeAsFileTime(&started);

  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    e2e::chooseFolder(dialog, folder);
    e2e::Window progress = e2e::waitForProgressDialog(session);
    e2e::Window box = e2e::expectBox(session, "Quarno Setup", e2e::cannotWrite(folder + "\\QUARNO32.EXE"), {IDOK});
    EXPECT_EQ(progress.handle(), e2e::ownerOf(box));
    box.press(IDOK);
    e2e::expectNotInstalledEnd(session, EXIT_INSTALL_FAILED);
  }));
  std::vector<std::string> names;
  for (const e2e::ArchiveMember& m : dist.members) names.push_back(e2e::baseName(m.name));
  names.insert(names.end(), std::begin(e2e::LOOSE_FILES), std::end(e2e::LOOSE_FILES));
  names.push_back("QNSHLSTB.DLL");
  EXPECT_TRUE(e2e::folderHolds(dir, names));
  for (const char* name : e2e::LOOSE_FILES) {
    EXPECT_EQ(e2e::readFile(dist.folder + name), e2e::readFile(dir + name)) << name;
    e2e::FileTimes times = e2e::readFileTimes(dir + name);
    for (const FILETIME& time : {times.creation, times.lastAccess, times.lastWrite})
      EXPECT_GE(e2e::ticksOf(time), e2e::ticksOf(started))
          << name << " carries " << e2e::formatTime(time) << ", from before the install";
  }
}

// A QUARNO32.EXE that is no program: "Error running", no caption of its own, and the end; the
// install is complete and the product's shell registrations are gone.
TEST_F(Fault, MainExecutableCannotStart) {
  e2e::Distribution dist = e2e::makeDistribution(
      temp.path(), [](const std::string& product) { e2e::writeFile(product + "QUARNO32.EXE", "not a program\r\n"); });
  const std::string folder = temp.path() + "install";
  const std::string server = std::string(e2e::CLASS_ID4_KEY) + "\\InProcServer32";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueA(HKEY_CLASSES_ROOT, server.c_str(), REG_SZ, "C:\\old\\QNSHLSTB.DLL", 19));

  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    e2e::chooseFolder(dialog, folder);
    e2e::Window box = e2e::expectBox(session, e2e::DEFAULT_BOX_CAPTION, e2e::errorRunning(folder + "\\"), {IDOK},
                                     e2e::SETUP_INSTALL_MS);
    EXPECT_EQ(nullptr, e2e::ownerOf(box));
    box.press(IDOK);
    EXPECT_EQ(static_cast<DWORD>(EXIT_START_FAILED), session.waitForExit(e2e::SETUP_STEP_MS));
  }));
  std::vector<std::string> names = e2e::wholeInstallNames(dist);
  names.erase(std::find(names.begin(), names.end(), e2e::HANDOVER_RECORD));
  EXPECT_TRUE(e2e::folderHolds(folder + "\\", names));
  EXPECT_EQ("not a program\r\n", e2e::readFile(folder + "\\QUARNO32.EXE"));
  EXPECT_EQ("", e2e::registeredStubServer());
}

} // namespace
