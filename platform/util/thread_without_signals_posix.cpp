/*
 * Starts a thread that has its signals blocked from the outset.
 */
#include "thread_without_signals.h"

#include <csignal>
#include <pthread.h>

std::thread StartThreadWithoutSignals(std::function<void()> body)
{
    sigset_t all, old;
    sigfillset(&all);
    // Set before creation, because the new thread inherits this mask.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}
