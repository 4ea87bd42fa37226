// Test entry of the environment checks: binds the install context to this program's resources
// (the setup's own string table and dialogs), as the setup's first stages do, then runs the tests.
#include <gtest/gtest.h>
#include "check_support.h"
#include "install_context.h"
#include "resource.h"

int main(int argc, char** argv)
{
    installContext.instance = GetModuleHandleA(nullptr);
    LoadStringA(installContext.instance, IDS_CAPTION, installContext.caption,
                sizeof installContext.caption);
    SystemHelpControlSwap::restoreLeftover();  // an interrupted earlier run may have left one
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
