// Whether an X display answers, asked without Qt: Qt's xcb platform aborts
// the whole process when its display does not.
#pragma once

namespace orvo::engine {

// True when the X server named by `display` (as in $DISPLAY) accepts a
// connection.
bool xDisplayAnswers(const char *display);

// The line said on standard error when no display answers and the engine
// runs headless (where the system has no window at all, that says so).
const char *noDisplayLine();

} // namespace orvo::engine
