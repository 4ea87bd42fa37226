// End to end: a distribution that the host's native "qndist pack --sign" made from the sample
// product and the built SETUP.EXE (CTest fixture e2e.signed_setup, support/sign_setup.sh)
// installs exactly as an unsigned one.
#include "e2e_gtest.h"
#include "install_checks.h"
#include "setup_run.h"

namespace {

// Where the fixture left the signed distribution, beside this test program.
std::string signedDistribution() { return e2e::programFolder() + "signed\\dist\\"; }

class SignedInstall : public e2e::SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }
  void TearDown() override {
    SessionTest::TearDown();
    if (HasFailure()) temp.keep();
    e2e::deleteRegistryTree(HKEY_CLASSES_ROOT, e2e::CLASS_ID4_KEY);
  }
  e2e::TempFolder temp{"signed"};
};

// The whole install from the signed distribution: every member, the loose files with the copy
// stamp, the stub with the signed setup's time, and the hand-over.
TEST_F(SignedInstall, SignedSetupInstallsLikeAnUnsignedOne) {
  e2e::Distribution dist = e2e::adoptDistribution(temp.path(), signedDistribution());
  const std::string signedBytes = e2e::readFile(dist.setupExe);
  ASSERT_GT(signedBytes.size(), e2e::readFile(e2e::setupProgram()).size()) << "the fixture did not sign";
  ASSERT_NE(std::string::npos, signedBytes.find("Quarno Test Signer")) << "no signer certificate in SETUP.EXE";

  const std::string folder = temp.path() + "Quarno Signed";
  e2e::HandOverRecord record;
  ASSERT_TRUE(e2e::steps([&] {
    e2e::Window dialog = e2e::startSetup(session, dist);
    session.screenshot(artifactPath("-folder-dialog.bmp"));
    e2e::chooseFolder(dialog, folder);
    record = e2e::finishInstall(session, folder);
  }));
  const std::string dir = folder + "\\";

  e2e::expectWholeInstall(dist, dir);
  // The embedded stub library is the one an unsigned setup writes: the build's file.
  EXPECT_EQ(e2e::readFile(e2e::stubLibrary()), e2e::readFile(dir + "QNSHLSTB.DLL"));

  EXPECT_EQ("\"" + dir + "QUARNO32.EXE\" /installS /f:\"\"", record.commandLine);
  EXPECT_EQ(folder, record.currentFolder);
  EXPECT_TRUE(record.stubRegistered);
}

} // namespace
