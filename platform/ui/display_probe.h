// Whether an X display answers, asked without Qt: Qt's xcb platform aborts
// the whole process when its display does not.
#pragma once

namespace orvo::engine {

// True when the X server named by `display` (as in $DISPLAY) accepts a
// connection.
bool xDisplayAnswers(const char *display);

} // namespace orvo::engine
