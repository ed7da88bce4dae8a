// The main of every GoogleTest program here: each test process gets an
// environment of its own.
#include "test_environment.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    OwnTestEnvironment environment;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
