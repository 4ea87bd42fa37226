// Test entry of the message-text test programs: binds the install context to this program's
// own resources, as the setup's first stages do, then runs the tests.
#include <gtest/gtest.h>
#include "install_context.h"

int main(int argc, char** argv)
{
    installContext.instance = GetModuleHandleA(nullptr);
    LoadStringA(installContext.instance, 1021, installContext.caption,
                sizeof installContext.caption);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
