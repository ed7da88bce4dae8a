// Starts the engine once for all tests of this program: with widgets drawn
// offscreen, which many tests look into, or in the lean headless mode (no
// widgets at all, as the program runs headless) where ORVO_TEST_LEAN=1.
#include "engine_testing.h"
#include "orvo_engine.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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
    const char *lean = std::getenv("ORVO_TEST_LEAN");
    if (!lean || std::strcmp(lean, "1") != 0)
        EngineUseWidgets();
    testing::AddGlobalTestEnvironment(new EngineEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
