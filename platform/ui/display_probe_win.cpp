// No window module is built for Windows here (no Qt for it): the engine
// always runs headless there, and says why.
#include "display_probe.h"

namespace orvo::engine {

bool xDisplayAnswers(const char *)
{
    return false;
}

const char *noDisplayLine()
{
    return "the window is not available on Windows: running headless";
}

} // namespace orvo::engine
