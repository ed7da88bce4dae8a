// A virtual COM port: a pseudo-terminal whose far end is published as a
// symbolic link for a serial client (a controller program) to open.
#pragma once

#include <atomic>
#include <climits>
#include <csignal>
#include <pthread.h>

class VirtualPort {
public:
    // Creates the pseudo-terminal for COM `port`, to be published at
    // `linkPath`; refuses a `linkPath` that exists and is not a symbolic
    // link. 0, or a negative COM_ERR_* code.
    int open(int port, const char *linkPath);

    // Publishes the far end at the link path (replacing an older link, or
    // our own again) and tells the user where, in one line on standard
    // error.
    int publish(bool quietly = false);

    // Removes the link (when it is still ours) and closes everything.
    void close();

    // Hangs up the client: the pseudo-terminal is closed, so its reads end,
    // and a new one is published at the same link, quietly, for it to open
    // again. 0, or a negative COM_ERR_* code (the port is closed then).
    int hangUp();

    bool isOpen() const { return active_; }
    const char *linkPath() const { return linkPath_; }

    // The driver's end: reads get what the client writes, writes go to the
    // client. Its terminal settings are the far end's.
    int fd() const { return master_; }

    // Throws away what the client wrote and the driver has not read,
    // including bytes still on their way through the kernel.
    void discardInput();

    // Whether a client holds the far end open, counting every open and close
    // that happened before the call, even those the watcher has not seen.
    bool hasClient();

    // How many times a client has arrived at a port nobody held.
    unsigned arrivals() const { return arrivals_.load(); }

    // Async-signal-safe: removes the link when it still points to this
    // port, for a process ended by a signal.
    void unlinkOnSignal() const;

private:
    static void *watch(void *self);
    void watchClients();
    void countClients();
    void discardUnread();
    bool linkIsOurs() const;

    // All zero until opened, so a table of ports costs nothing until used.
    bool active_ = false;
    int master_ = 0;
    int slave_ = 0;  // held so the master never sees a hang-up
    int events_ = 0; // inotify on the far end's device node
    int stop_ = 0;   // eventfd that ends the watcher
    bool watching_ = false;
    pthread_t watcher_{};
    std::atomic<int> clients_{0};
    std::atomic<unsigned> arrivals_{0};
    pthread_mutex_t countLock_ = PTHREAD_MUTEX_INITIALIZER; // one reader of `events_`
    int port_ = 0;
    char slavePath_[64] = {};
    char linkPath_[PATH_MAX] = {};
    volatile sig_atomic_t linkPublished_ = 0;
};
