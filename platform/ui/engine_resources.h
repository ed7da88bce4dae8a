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

PanelCallbackPtr findPanelCallback(const RegisteredResource *res, const std::string &name);
CtrlCallbackPtr findControlCallback(const RegisteredResource *res, const std::string &name);

} // namespace orvo::engine
