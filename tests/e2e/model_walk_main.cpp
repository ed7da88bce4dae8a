// model_walk SEED LENGTH [CONFIG]...: a longer walk than the test command
// runs, on the configurations named (all when none), each with its own
// program; the exit status is 1 when any failed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model_walk.h"
#include "orvo_clock.h"
#include "test_environment.h"

namespace {

// Passed to RunWalk as its progress callback; writing to stderr keeps these lines apart from the
// results that main prints on stdout.
void Print(const std::string &line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

int Usage()
{
    std::fprintf(stderr, "usage: model_walk SEED LENGTH [CONFIG]...\nconfigurations:");
    for (const WalkConfig &c : AllWalkConfigs())
        std::fprintf(stderr, " %s", WalkConfigName(c).c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Usage();
    char *end = nullptr;
    unsigned long long seed = std::strtoull(argv[1], &end, 10);
    // A number must use up its whole argument: "12x" leaves end at the 'x' and gets the usage
    // text.
    if (*end != '\0')
        return Usage();
    unsigned long length = std::strtoul(argv[2], &end, 10);
    if (*end != '\0')
        return Usage();
    std::vector<WalkConfig> configs;
    // Names are all resolved before the first walk starts, so a misspelt last one costs no run.
    for (int i = 3; i < argc; i++) {
        WalkConfig c;
        if (!WalkConfigNamed(argv[i], c))
            return Usage();
        configs.push_back(c);
    }
    if (configs.empty())
        configs = AllWalkConfigs();

    OwnTestEnvironment environment;
    int failed = 0;
    for (const WalkConfig &c : configs) {
        // The time covers the whole RunWalk call, so a failing walk's figure includes the replays
        // that shrink it.
        double started = Timer();
        WalkReport report = RunWalk(c, seed, length, true, Print);
        std::printf("%s seed %llu length %lu: %s (%.1f s)\n", WalkConfigName(c).c_str(), seed,
                    length, report.failed ? "FAILED" : "passed", Timer() - started);
        if (report.failed) {
            std::printf("%s", report.text.c_str());
            failed++;
        }
        // Piped stdout is block-buffered; without the flush, a finished configuration's result
        // could stay unseen while the next one runs.
        std::fflush(stdout);
    }
    // Two failures still exit with 1, since 2 is Usage's status.
    return failed > 0 ? 1 : 0;
}
