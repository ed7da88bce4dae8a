// The walk through where features meet, a bounded run of it on each port
// kind, reply mode and timing: a failure names its seed and the shortest
// prefix that fails, for `model_walk SEED LENGTH CONFIG` to replay.
// ORVO_TEST_WALK_SEED and ORVO_TEST_WALK_LENGTH run another walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "model_walk.h"

namespace {

// Line replies come in milliseconds, tick replies once a read window: a
// length for each that runs for a few seconds on a loaded machine.
std::size_t BoundedLength(const WalkConfig &config)
{
    if (const char *length = std::getenv("ORVO_TEST_WALK_LENGTH"))
        return std::strtoul(length, nullptr, 10);
    return config.lineReplies ? 30 : 12;
}

std::uint64_t BoundedSeed(std::size_t configIndex)
{
    if (const char *seed = std::getenv("ORVO_TEST_WALK_SEED"))
        return std::strtoull(seed, nullptr, 10);
    return 1024 + configIndex;
}

class Walk : public testing::TestWithParam<std::size_t> {};

} // namespace

TEST_P(Walk, MatchesTheModel)
{
    const WalkConfig &config = AllWalkConfigs()[GetParam()];
    WalkReport report = RunWalk(config, BoundedSeed(GetParam()), BoundedLength(config));
    EXPECT_FALSE(report.failed) << report.text;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, Walk, testing::Range<std::size_t>(0, AllWalkConfigs().size()),
                         [](const testing::TestParamInfo<std::size_t> &info) {
                             std::string name = WalkConfigName(AllWalkConfigs()[info.param]);
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });
