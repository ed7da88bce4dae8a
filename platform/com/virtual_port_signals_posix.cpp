// A process ended by a signal runs no exit handlers, so a virtual port's
// link would outlive it. While any virtual port is open the driver handles
// the signals whose default action ends the process, and which the program
// left at that default: the handler removes the links and ends the process
// by the same signal. When the last virtual port closes (the library's
// unload closes them all) each signal gets back the action it had, unless
// the program has set its own since.
#include "virtual_port.h"

#include "orvo_comport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace {

constexpr int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2,
                            SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

static_assert(std::atomic<VirtualPort *>::is_always_lock_free,
              "the signal handler reads the table of open ports");
std::atomic<VirtualPort *> g_open[COM_MAX_PORT + 1];

std::mutex g_lock; // the table's writers and the handlers' installation
int g_openCount = 0;
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

void removeLinksAndReraise(int sig)
{
    const int savedErrno = errno;
    for (const auto &slot : g_open)
        if (const VirtualPort *port = slot.load())
            port->unlinkOnSignal();
    signal(sig, SIG_DFL);
    raise(sig); // delivered as the handler returns: the default action
    errno = savedErrno;
}

void installHandlers()
{
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction old{};
        g_installed[i] = sigaction(kSignals[i], nullptr, &old) == 0 &&
                         !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
        if (!g_installed[i])
            continue;
        struct sigaction sa{};
        sa.sa_handler = removeLinksAndReraise;
        sigemptyset(&sa.sa_mask);
        g_installed[i] = sigaction(kSignals[i], &sa, &g_previous[i]) == 0;
    }
}

void restoreHandlers()
{
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction now{};
        if (g_installed[i] && sigaction(kSignals[i], nullptr, &now) == 0 &&
            !(now.sa_flags & SA_SIGINFO) && now.sa_handler == removeLinksAndReraise)
            sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

} // namespace

void RemoveLinkOnSignals(VirtualPort *port)
{
    std::lock_guard lock(g_lock);
    for (auto &slot : g_open) {
        if (slot.load() == nullptr) {
            slot = port;
            if (g_openCount++ == 0)
                installHandlers();
            return;
        }
    }
}

void ForgetLinkOnSignals(VirtualPort *port)
{
    std::lock_guard lock(g_lock);
    for (auto &slot : g_open) {
        if (slot.load() == port) {
            slot = nullptr;
            if (--g_openCount == 0)
                restoreHandlers();
            return;
        }
    }
}
