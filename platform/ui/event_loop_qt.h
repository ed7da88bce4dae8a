// The event loop on Qt, for the widget module; the application object must
// exist first.
#pragma once

#include "orvo_event_loop.h"

namespace orvo::engine {

EventLoop *makeQtLoop();

} // namespace orvo::engine
