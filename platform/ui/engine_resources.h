// Panel resources registered by the program (or a test) and how LoadPanel
// finds their text and callbacks.
#pragma once

#include "orvo_engine.h"

#include <string>
#include <vector>

namespace orvo::engine {

struct RegisteredResource {
    std::string text;
    std::vector<EngineCallbackEntry> callbacks;
};

// The resource's text (or that of the file ORVO_UIR names) and its callbacks.
// Returns false, with the reason in `why`, when there is neither a
// registration nor an ORVO_UIR file it can read.
bool resourceText(const char *name, std::string *text, const RegisteredResource **registered,
                  std::string *why);

// The program's own resource is a few KiB.
constexpr long long kMaxResourceSize = 1 << 20;

// Reads the regular file at `path` (at most kMaxResourceSize bytes) into
// `text`, never blocking on a FIFO nor reading without end from a device;
// false with the reason in `why` (engine_resources_posix.cpp, _win.cpp).
bool readResourceFile(const char *path, std::string *text, std::string *why);

PanelCallbackPtr findPanelCallback(const RegisteredResource *res, const std::string &name);
CtrlCallbackPtr findControlCallback(const RegisteredResource *res, const std::string &name);

} // namespace orvo::engine
