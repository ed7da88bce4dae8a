// A virtual COM port: a pseudo-terminal whose far end is published as a
// symbolic link for a serial client (a controller program) to open.
#pragma once

#include "wire_timing.h"

#include <atomic>
#include <climits>
#include <pthread.h>

#include <cstdint>
#include <vector>

class VirtualPort : public PacedLine {
public:
    // Creates the pseudo-terminal for COM `port`, to be published at
    // `linkPath`. Refuses, telling the user why: a directory that another
    // user owns or others can write in (they could take the name), a
    // `linkPath` that exists and is not a symbolic link, a link another
    // instance holds (a lock beside it, `linkPath`.lock, that the kernel
    // releases when that process ends however it ends). 0, or a negative
    // COM_ERR_* code.
    int open(int port, const char *linkPath);

    // Publishes the far end at the link path (replacing an older link, or
    // our own again) and tells the user where (unless `quietly`), or why it
    // could not.
    int publish(bool quietly = false);

    // Removes the link (when it is still ours) and its lock, and closes
    // everything.
    void close();

    // Hangs up the client: the pseudo-terminal is closed, so its reads end,
    // and a new one is published at the same link, quietly, for it to open
    // again. The new one keeps the old one's descriptor number (fd()). 0, or
    // a negative COM_ERR_* code (the port is closed then).
    int hangUp();

    bool isOpen() const { return active_; }
    const char *linkPath() const { return linkPath_ ? linkPath_ : ""; }

    // The driver's end: reads get what the client writes, writes go to the
    // client. Its terminal settings are the far end's.
    int fd() const { return master_; }

    // Throws away what the client wrote and the driver has not read,
    // including bytes still on their way through the kernel.
    void discardInput();

    // Whether a client holds the far end open, counting every open and close
    // that happened before the call, even those the watcher has not seen.
    // Without a watcher (no inotify instance was left), whether one holds it
    // now: a change since the last look shows here (see virtual_port_posix.cpp).
    bool hasClient();

    // How many times a client has arrived at a port nobody held.
    unsigned arrivals() const { return arrivals_.load(); }

    // Written bytes that went nowhere because no client was there: the user
    // hears once when that starts, and how much was lost when a client is
    // back.
    void noteDropped(int count);
    void noteDelivered();

    // Bytes the driver wrote to the client since its queue was last
    // emptied. When a write finds the queue full, the client reads too
    // slowly: discardForSlowReader throws away what it has not read (the
    // oldest bytes) and returns how many that was.
    void noteWritten(int count) { sinceEmptied_ += count; }
    long long discardForSlowReader();

    // Async-signal-safe: removes the link when it still points to this
    // port, for a process ended by a signal.
    void unlinkOnSignal() const;

    // For a pacer: the driver's end as a line, a session per arrival.
    void watchFor(LineWatch &watch, bool in, bool out) override;
    int takeIn(char *buf, int max) override;
    int giveOut(const char *buf, int count, unsigned session) override;
    unsigned session() const override { return arrivals(); }

private:
    static void *watch(void *clientWatch);
    void countClients();
    void takeEvents(std::vector<uint32_t> &masks);
    void unwatch();
    void setClients(int clients);
    bool farEndHeld() const;
    bool watchFarEnd();
    void lookForClients();
    bool othersHoldFarEnd();
    void discardUnread();
    int writeSome(const char *buf, int count);
    bool checkDirectory(const char *dirPath);
    bool portGroup(gid_t &group);
    // Tells the user why the port cannot open (`err` an errno value), closes
    // what was made.
    int failOpen(const char *what, int err);
    bool takeLock();
    bool linkIsOurs() const;

    // All zero until opened, so a table of ports costs nothing until used.
    bool active_ = false;
    int master_ = 0;
    int slave_ = 0;  // held so the master never sees a hang-up (let go only to look)
    // The far end's watch in the process's inotify instance; kLooking
    // without one, kNotWatched once closed (under `countLock_`).
    static constexpr int kLooking = -1, kNotWatched = -2;
    int watch_ = 0;
    std::atomic<int> clients_{0};
    std::atomic<unsigned> arrivals_{0};
    // Guards the count, `watch_` and `slave_` (its number changes as the
    // driver looks), between the program's thread, the watcher and a
    // pacer. Lock order: a pacer's own lock, then this one (giveOut,
    // takeIn), then the watcher's (virtual_port_posix.cpp); never the other way.
    pthread_mutex_t countLock_ = PTHREAD_MUTEX_INITIALIZER;
    // After the event queue overflowed, the count is "some" until the far
    // end is seen closed by everyone: each close asks the system again.
    bool countUncertain_ = false;
    long long dropped_ = 0;
    std::atomic<long long> sinceEmptied_{0};
    bool dropping_ = false;
    int port_ = 0;
    int dir_ = 0;  // the link's directory, where every name is made and removed
    int lock_ = 0; // flock held for as long as the port is open
    char slavePath_[64] = {};
    // Made by open(), freed by close(): the driver's table holds a port for
    // every COM number, so what only an open port needs stays out of it.
    char *linkPath_ = nullptr;
    char name_[NAME_MAX + 1] = {};
    char lockName_[NAME_MAX + 1] = {};
    std::atomic<bool> linkPublished_{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "read by signal handlers");
};

// While a virtual port is open, a process ended by a signal still removes
// its link (virtual_port_signals_posix.cpp): the signals whose default action ends
// the process, left at that default by the program, are handled from the
// first open virtual port to the last close, then given back as they were.
void RemoveLinkOnSignals(VirtualPort *port);
void ForgetLinkOnSignals(VirtualPort *port);
