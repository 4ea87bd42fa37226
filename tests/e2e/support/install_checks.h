// Checks of what a setup run left in the install folder, as GoogleTest assertion results.
//
//   EXPECT_TRUE(e2e::memberInstalled(dist, *dist.member("QUARNO.INI"), folder));
//   EXPECT_TRUE(e2e::folderHolds(folder, e2e::wholeInstallNames(dist)));
#pragma once

#include "distribution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e {

// The name a member ends up with in the install folder: its base name, and QUARNO32.EXE for
// the main executable once renamed.
std::string installedName(const ArchiveMember& member);

// A member's file in `folder` (with trailing separator) under `name`: its bytes are the product
// file's, and its last-write time is the member's DOS time.
::testing::AssertionResult memberInstalled(const Distribution& dist, const ArchiveMember& member,
                                           const std::string& folder, const std::string& name);
// The same under the member's installed name.
::testing::AssertionResult memberInstalled(const Distribution& dist, const ArchiveMember& member,
                                           const std::string& folder);
// A loose file copied into `folder`: the distribution's bytes, and creation, last-access and
// last-write time all `copyStamp`.
::testing::AssertionResult looseFileInstalled(const Distribution& dist, const std::string& name,
                                              const std::string& folder, const FILETIME& copyStamp);
// The folder holds exactly these names (case ignored), nothing more and nothing less.
::testing::AssertionResult folderHolds(const std::string& folder, std::vector<std::string> names);

// What a whole install leaves: every member under its installed name, the seven loose files,
// QNSHLSTB.DLL and the stand-in's hand-over record.
std::vector<std::string> wholeInstallNames(const Distribution& dist);
// Expects a whole install in `folder` (with trailing separator): exactly wholeInstallNames, every
// member installed, the loose files with the extracted main executable's time, and QNSHLSTB.DLL
// with the setup program's own time.
void expectWholeInstall(const Distribution& dist, const std::string& folder);
// The installed names of the members before `member` in archive order.
std::vector<std::string> namesBefore(const Distribution& dist, const ArchiveMember& member);

} // namespace e2e
