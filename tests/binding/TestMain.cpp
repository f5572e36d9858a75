// The binding tests run with a temporary HOME, so nothing touches the real home directory.

#include "TestHome.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    const orbane::test::ScopedTestHome home ("orbane-binding-home");
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
