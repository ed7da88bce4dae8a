// A randomized walk through the program's features where they meet: seeded
// sequences of protocol commands, control-channel calls and controller
// reconnects, run against the real program on one kind of port, reply mode
// and timing, each step's bytes on the controller's side checked against a
// small model of what a controller must see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class WalkPort { Virtual, Tcp, Rfc2217 };

struct WalkConfig {
    WalkPort port;
    bool lineReplies; // --replies line, else tick
    bool wireTiming;
};

// "virtual-line-wire", "tcp-tick-plain", ...
std::string WalkConfigName(const WalkConfig &config);
bool WalkConfigNamed(const std::string &name, WalkConfig &config);
// Every port kind in every reply mode, with and without wire timing.
const std::vector<WalkConfig> &AllWalkConfigs();

struct WalkReport {
    bool failed = false;
    // The seed, the step that failed and why, the shortest failing prefix
    // and its steps: what a person needs to replay it.
    std::string text;
};

// Runs `length` steps of the walk that `seed` makes, then a final probe.
// A failure is replayed on prefixes to find the shortest that fails (unless
// `shrink` is false); `progress`, when given, hears each run's outcome.
WalkReport RunWalk(const WalkConfig &config, std::uint64_t seed, std::size_t length,
                   bool shrink = true, void (*progress)(const std::string &line) = nullptr);
