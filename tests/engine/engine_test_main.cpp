// Starts the engine once for all tests of this program.
#include "orvo_engine.h"
#include "test_environment.h"

#include <gtest/gtest.h>

namespace {

class EngineEnvironment : public testing::Environment {
public:
    EngineEnvironment(int argc, char **argv) : argc_(argc), argv_(argv) {}
    void SetUp() override { ASSERT_EQ(InitEngine(argc_, argv_), 1); }

private:
    int argc_;
    char **argv_;
};

} // namespace

int main(int argc, char **argv)
{
    OwnTestEnvironment environment;
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new EngineEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
