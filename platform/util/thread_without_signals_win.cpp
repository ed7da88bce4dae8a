/*
 * Starts a plain thread that takes over the callable.
 */
#include "thread_without_signals.h"

std::thread StartThreadWithoutSignals(std::function<void()> body)
{
    return std::thread(std::move(body));
}
