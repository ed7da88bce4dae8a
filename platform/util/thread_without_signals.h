// A thread for a server of its own (the metrics' HTTP): signals belong to
// the event loop's thread, so on POSIX the new thread (and every thread it
// starts, which inherits its mask) blocks them all. Windows delivers
// console events on a thread of its own and needs nothing.
#pragma once

#include <functional>
#include <thread>

std::thread StartThreadWithoutSignals(std::function<void()> body);
