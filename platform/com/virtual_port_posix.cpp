// Design. The driver keeps a descriptor of the far end open for as long as
// the port is open: without it the master reports a hang-up at once on
// every poll while no client is connected, and a read loop would spin.
// The price is that the far end's input queue then outlives every client,
// so the driver tracks clients itself: inotify on the far end's device
// node shows every open and every last close by any process, and a watcher
// thread follows it. One inotify instance and one thread serve every
// virtual port of the process, from the first port's open to the last
// one's close.
// - No client: writes are dropped, as on a line nobody listens to.
// - The last client leaves, or a client arrives: whatever is still queued
//   for the far end was meant for an earlier client and is discarded at
//   once, so a new client sees fresh data only. That is the only time the
//   driver empties the far end's queue: FlushOutQ leaves it alone.
// - A client is connected: writes are queued for it (the kernel holds some
//   tens of KB). A write that finds the queue full never waits: the client
//   reads too slowly, and what it has not read (the oldest bytes) is thrown
//   away, counted, to make room.
// An account has few inotify instances (128 by default, for all of its
// programs), and a fleet of instruments takes one each. Without one (or
// without a watch left) the port opens all the same, with no watcher: the driver looks for clients
// when it is asked (before every write, as a pacer reads and writes, when
// the line's state is asked for). It lets go of its own descriptor of the
// far end for a moment, and the master shows a hang-up exactly when nobody
// else holds it. What changed since the last look is seen then; a client
// that came and went between two looks goes uncounted, and one replaced by
// another between two looks is taken for the same one.
#include "virtual_port.h"

#include "orvo_comport.h"
#include "port_options.h"
#include "trusted_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <initializer_list>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <unordered_map>

#include <vector>

namespace {

// Replaces whatever symbolic link is at `name` in `dir` in one step, so a
// client never finds the path missing or half-made. The temporary name is
// random: nobody can guess it and put something there first.
bool publishLink(const char *target, int dir, const char *name)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned long long random = 0;
        if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
            random = static_cast<unsigned long long>(time(nullptr)) * 2654435761u ^
                     static_cast<unsigned long long>(getpid()) << 20 ^ static_cast<unsigned>(attempt);
        char tmp[NAME_MAX + 1];
        if (std::snprintf(tmp, sizeof tmp, ".%.200s.%016llx", name, random) >=
            static_cast<int>(sizeof tmp))
            return false;
        if (symlinkat(target, dir, tmp) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (renameat(dir, tmp, dir, name) != 0) {
            const int err = errno;
            unlinkat(dir, tmp, 0);
            errno = err;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

} // namespace

// Only the user (or root) may make or remove names where the link lives;
// anyone else could take the name first and play the instrument to the
// user's controller.
bool VirtualPort::checkDirectory(const char *dirPath)
{
    dir_ = ::open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st{};
    if (dir_ < 0 || fstat(dir_, &st) != 0) {
        ComMessage("COM%d: cannot publish the virtual port at %s: %s", port_, linkPath_,
                   std::strerror(errno));
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        ComMessage("COM%d: not publishing the virtual port in %s: it belongs to another user "
                   "(uid %ld)", port_, dirPath, static_cast<long>(st.st_uid));
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        ComMessage("COM%d: not publishing the virtual port in %s: others can write in it "
                   "(mode %04o); use a private directory", port_, dirPath,
                   static_cast<unsigned>(st.st_mode & 07777));
        return false;
    }
    // Nor may anyone else be able to move the directory itself away.
    std::string why;
    if (!TrustedDirectoryChain(dirPath, &why)) {
        ComMessage("COM%d: not publishing the virtual port in %s: %s", port_, dirPath,
                   why.c_str());
        return false;
    }
    return true;
}

// The group ORVO_PORT_GROUP names, or -1 when unset. False, told, when no
// group has that name.
bool VirtualPort::portGroup(gid_t &group)
{
    const char *name = portGroupName(port_);
    group = static_cast<gid_t>(-1);
    if (name == nullptr || *name == '\0')
        return true;
    char buf[16384];
    struct group entry{}, *found = nullptr;
    if (getgrnam_r(name, &entry, buf, sizeof buf, &found) != 0 || found == nullptr) {
        ComMessage("COM%d: ORVO_PORT_GROUP=%s: no such group", port_, name);
        return false;
    }
    group = found->gr_gid;
    return true;
}

// The lock file stays locked for as long as this process holds the port;
// the kernel drops the lock when the process ends, even by SIGKILL.
bool VirtualPort::takeLock()
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        lock_ = openat(dir_, lockName_, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                       0600);
        if (lock_ < 0) {
            ComMessage("COM%d: cannot lock %s: %s", port_, linkPath_, std::strerror(errno));
            return false;
        }
        if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            char owner[32] = {};
            ssize_t n = pread(lock_, owner, sizeof owner - 1, 0);
            ::close(lock_);
            lock_ = -1; // not ours: close() must leave it be
            long pid = n > 0 ? std::strtol(owner, nullptr, 10) : 0;
            if (pid > 0)
                ComMessage("COM%d: %s is held by another instance (process %ld); not taking it "
                           "over", port_, linkPath_, pid);
            else
                ComMessage("COM%d: %s is held by another instance; not taking it over", port_,
                           linkPath_);
            return false;
        }
        // The owner before us removes the lock file as it closes: a lock on
        // a file no longer at that name locks nothing, so take it again.
        struct stat held{}, named{};
        if (fstat(lock_, &held) == 0 && fstatat(dir_, lockName_, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            char pid[32];
            int len = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
            if (ftruncate(lock_, 0) == 0 && pwrite(lock_, pid, static_cast<size_t>(len), 0) == len)
                return true;
            ComMessage("COM%d: cannot lock %s: %s", port_, linkPath_, std::strerror(errno));
            return false;
        }
        ::close(lock_);
        lock_ = -1;
    }
    ComMessage("COM%d: cannot lock %s: it keeps changing", port_, linkPath_);
    return false;
}

int VirtualPort::open(int port, const char *linkPath)
{
    const char *slash = std::strrchr(linkPath, '/');
    const char *name = slash ? slash + 1 : linkPath;
    if (std::strlen(linkPath) >= PATH_MAX || *name == '\0' ||
        std::strlen(name) + 6 > NAME_MAX)
        return COM_ERR_OPEN;

    active_ = true;
    slave_ = dir_ = lock_ = master_ = -1;
    watch_ = kNotWatched;
    clients_ = 0;
    countUncertain_ = false;
    dropped_ = 0;
    dropping_ = false;
    port_ = port;
    std::free(linkPath_);
    linkPath_ = strdup(linkPath);
    if (!linkPath_) {
        close();
        return COM_ERR_OPEN;
    }
    std::snprintf(name_, sizeof name_, "%s", name);
    std::snprintf(lockName_, sizeof lockName_, "%s.lock", name);

    char dirPath[PATH_MAX];
    if (!slash)
        std::snprintf(dirPath, sizeof dirPath, ".");
    else
        std::snprintf(dirPath, sizeof dirPath, "%.*s", slash == linkPath ? 1 : static_cast<int>(slash - linkPath), linkPath);
    if (!checkDirectory(dirPath)) {
        close();
        return COM_ERR_OPEN;
    }
    struct stat st{};
    if (fstatat(dir_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
        ComMessage("COM%d: %s exists and is not a symbolic link; not replacing it", port,
                   linkPath);
        close();
        return COM_ERR_OPEN;
    }
    if (!takeLock()) {
        close();
        return COM_ERR_BUSY;
    }

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, slavePath_, sizeof slavePath_) != 0) {
        ComMessage("COM%d: cannot make a virtual port: %s", port, std::strerror(errno));
        close();
        return COM_ERR_OPEN;
    }
    slave_ = ::open(slavePath_, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0)
        return failOpen("cannot open the virtual port's far end", errno);
    // The far end is the user's alone, however /dev/pts is mounted (often
    // group tty may write to every terminal), or the user's and the group
    // ORVO_PORT_GROUP names (a service's controllers of other accounts).
    gid_t group = static_cast<gid_t>(-1);
    if (!portGroup(group)) {
        close();
        return COM_ERR_OPEN;
    }
    struct stat far{};
    if (fstat(slave_, &far) != 0 ||
        ((far.st_uid != geteuid() || group != static_cast<gid_t>(-1)) &&
         fchown(slave_, geteuid(), group) != 0) ||
        fchmod(slave_, group != static_cast<gid_t>(-1) ? 0660 : 0600) != 0)
        return failOpen("cannot make the virtual port's far end private", errno);
    if (!watchFarEnd())
        return COM_ERR_OPEN;
    RemoveLinkOnSignals(this);
    return 0;
}

namespace {

// " (the user's limit ... is reached ...)" for a kernel limit per user, not
// per process: every program of the user counts.
void describeLimit(const char *sysctl, char (&text)[160])
{
    char path[96], value[32] = "?";
    std::snprintf(path, sizeof path, "/proc/sys/%s", sysctl);
    for (char *c = path; *c; ++c)
        if (*c == '.')
            *c = '/';
    if (FILE *f = std::fopen(path, "re")) {
        if (std::fscanf(f, "%31s", value) != 1)
            std::snprintf(value, sizeof value, "?");
        std::fclose(f);
    }
    std::snprintf(text, sizeof text,
                  " (the user's limit %s = %s is reached, counting every program of the user; "
                  "raise it: sudo sysctl %s=<more>)",
                  sysctl, value, sysctl);
}

} // namespace

namespace {

// The process's watch of its virtual ports' far ends, while any is open.
// Events are drained into each port's list under `g_watchLock`; a port takes
// its own under its `countLock_` (that lock first, then this one), and the
// thread counts those of the others.
struct ClientWatch {
    int events = -1; // the inotify instance
    int wake = -1;   // eventfd: another port's events are waiting, or stop
    bool threadRuns = false;
    bool stopping = false;
    pthread_t thread{};
    struct Watched {
        VirtualPort *port;
        std::vector<uint32_t> masks;
    };
    std::unordered_map<int, Watched> ports; // by watch descriptor
    // The port the thread counts now, outside the lock: a port leaving the
    // watch waits for it (`g_counted`) before it may be freed.
    VirtualPort *counting = nullptr;
};

pthread_mutex_t g_watchLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_counted = PTHREAD_COND_INITIALIZER;
ClientWatch *g_watch = nullptr; // made by the first watched port, ended with the last

void wakeWatcher(const ClientWatch &w)
{
    const eventfd_t one = 1;
    while (write(w.wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void endWatch(ClientWatch *w)
{
    if (w->threadRuns)
        pthread_join(w->thread, nullptr);
    for (int fd : {w->events, w->wake})
        if (fd >= 0)
            ::close(fd);
    delete w;
}

// Moves the events queued now into each port's list (a lost queue into
// every port's); true when a port other than `self` got some. Under
// `g_watchLock`.
bool drainEvents(ClientWatch &w, const VirtualPort *self)
{
    bool others = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(w.events, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return others;
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            auto add = [&](ClientWatch::Watched &watched) {
                watched.masks.push_back(ev->mask);
                others = others || watched.port != self;
            };
            if (ev->mask & IN_Q_OVERFLOW) {
                for (auto &[wd, watched] : w.ports)
                    add(watched);
            } else if (auto it = w.ports.find(ev->wd); it != w.ports.end()) {
                add(it->second);
            }
        }
    }
}

} // namespace

// The far end joins the process's watch; without an inotify instance or a
// watch left, the driver looks instead (see above), and says so once in the
// process. False when the port cannot open.
bool VirtualPort::watchFarEnd()
{
    pthread_mutex_lock(&g_watchLock);
    ClientWatch *w = g_watch;
    if (!w) {
        w = new ClientWatch;
        w->events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    const int wd = w->events >= 0 ? inotify_add_watch(w->events, slavePath_, IN_OPEN | IN_CLOSE)
                                  : -1;
    const int err = errno;
    if (wd >= 0) {
        w->ports[wd] = {this, {}};
        g_watch = w;
        watch_ = wd;
    }
    int created = 0;
    if (wd >= 0 && !w->threadRuns) {
        w->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Signals belong to the program's threads, not to the watcher.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        created = w->wake < 0 ? errno : pthread_create(&w->thread, nullptr, watch, w);
        w->threadRuns = created == 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (!g_watch) // made here, and nothing watched
        endWatch(w);
    pthread_mutex_unlock(&g_watchLock);
    if (created != 0) {
        failOpen("cannot start watching for controllers", created);
        return false;
    }
    if (wd >= 0)
        return true;
    const char *sysctl = err == EMFILE ? "fs.inotify.max_user_instances"
                         : err == ENOSPC ? "fs.inotify.max_user_watches"
                                         : nullptr;
    if (!sysctl) {
        failOpen("cannot watch for controllers (inotify)", err);
        return false;
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        char limit[160];
        describeLimit(sysctl, limit);
        ComMessage("COM%d: cannot watch for controllers (inotify): %s%s; virtual ports "
                   "open all the same and see a controller come or go as they write",
                   port_, std::strerror(err), limit);
    }
    watch_ = kLooking;
    return true;
}

// Leaves the process's watch; the last port ends it, thread and all.
void VirtualPort::unwatch()
{
    pthread_mutex_lock(&countLock_);
    const int wd = watch_;
    watch_ = kNotWatched; // the thread counts this port's events no more
    pthread_mutex_unlock(&countLock_);
    if (wd < 0)
        return;
    ClientWatch *ending = nullptr;
    pthread_mutex_lock(&g_watchLock);
    ClientWatch *w = g_watch;
    w->ports.erase(wd);
    inotify_rm_watch(w->events, wd);
    while (w->counting == this)
        pthread_cond_wait(&g_counted, &g_watchLock);
    if (w->ports.empty()) {
        ending = w;
        g_watch = nullptr;
        w->stopping = true;
        if (w->threadRuns)
            wakeWatcher(*w);
    }
    pthread_mutex_unlock(&g_watchLock);
    if (ending)
        endWatch(ending);
}

int VirtualPort::failOpen(const char *what, int err)
{
    ComMessage("COM%d: %s: %s", port_, what, std::strerror(err));
    close();
    return COM_ERR_OPEN;
}

int VirtualPort::publish(bool quietly)
{
    if (!publishLink(slavePath_, dir_, name_)) {
        ComMessage("COM%d: cannot publish the virtual port at %s: %s", port_, linkPath_,
                   std::strerror(errno));
        return COM_ERR_OPEN;
    }
    linkPublished_ = true;
    if (!quietly)
        ComMessage("COM%d: virtual port ready, connect a controller to %s", port_, linkPath_);
    return 0;
}

void VirtualPort::close()
{
    if (!active_)
        return;
    if (linkPublished_) {
        linkPublished_ = false;
        if (linkIsOurs())
            unlinkat(dir_, name_, 0);
    }
    // Removed while still locked, so a newcomer either finds it locked or
    // makes a fresh one (see takeLock).
    if (lock_ >= 0)
        unlinkat(dir_, lockName_, 0);
    unwatch();
    for (int *fd : {&slave_, &master_, &lock_, &dir_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    clients_ = 0;
    active_ = false;
    ForgetLinkOnSignals(this);
    std::free(linkPath_);
    linkPath_ = nullptr;
}

int VirtualPort::hangUp()
{
    if (!active_)
        return COM_ERR_NOT_OPEN;
    // The new terminal is made while the old one still holds its number, so
    // the two never share a number: the old one's last close would take the
    // new one's device node with it. The link is replaced in one step, so
    // a client never finds the path missing.
    int oldMaster = master_, oldSlave = slave_;
    master_ = slave_ = -1;
    char linkPath[PATH_MAX];
    std::snprintf(linkPath, sizeof linkPath, "%s", linkPath_);
    linkPublished_ = false;
    unsigned arrived = arrivals_.load();
    close();
    int rc = open(port_, linkPath);
    arrivals_ = arrived;
    if (rc == 0)
        rc = publish(true);
    // The new terminal then takes over the old one's descriptor number
    // (closing the old one, which hangs up its client only once the link
    // names the new one), so an event loop that watches the port keeps
    // watching it.
    if (rc == 0 && dup3(master_, oldMaster, O_CLOEXEC) < 0)
        rc = COM_ERR_OPEN;
    if (rc == 0) {
        ::close(master_);
        master_ = oldMaster;
        oldMaster = -1;
    }
    if (rc != 0)
        close();
    ::close(oldSlave);
    if (oldMaster >= 0)
        ::close(oldMaster);
    return rc;
}

// The watcher: counts the events of every port that has some waiting, as
// they come (so a client that leaves has its leftovers discarded at once).
void *VirtualPort::watch(void *clientWatch)
{
    ClientWatch &w = *static_cast<ClientWatch *>(clientWatch);
    pollfd fds[2] = {{w.events, POLLIN, 0}, {w.wake, POLLIN, 0}};
    std::vector<VirtualPort *> due;
    for (;;) {
        int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (fds[1].revents) {
            eventfd_t woken; // only wakes the loop
            while (read(w.wake, &woken, sizeof woken) < 0 && errno == EINTR) {
            }
        }
        due.clear();
        pthread_mutex_lock(&g_watchLock);
        const bool stopping = w.stopping || r < 0;
        if (!stopping) {
            drainEvents(w, nullptr);
            for (auto &[wd, watched] : w.ports)
                if (!watched.masks.empty())
                    due.push_back(watched.port);
        }
        pthread_mutex_unlock(&g_watchLock);
        if (stopping)
            return nullptr;
        // A port that left the watch meanwhile may be gone: only one still
        // in it is counted, and it stays until counted (see unwatch).
        for (VirtualPort *port : due) {
            pthread_mutex_lock(&g_watchLock);
            for (auto &[wd, watched] : w.ports)
                if (watched.port == port)
                    w.counting = port;
            pthread_mutex_unlock(&g_watchLock);
            if (w.counting != port)
                continue;
            port->countClients();
            pthread_mutex_lock(&g_watchLock);
            w.counting = nullptr;
            pthread_cond_broadcast(&g_counted);
            pthread_mutex_unlock(&g_watchLock);
        }
    }
}

bool VirtualPort::hasClient()
{
    // A client that opens the far end and writes at once can have its
    // command read and answered before the watcher wakes: count its open
    // here, so the reply is neither dropped as unheard nor discarded later as
    // meant for an earlier client.
    countClients();
    return clients_.load() > 0;
}

// Whether anyone but the driver holds the far end now: with the driver's
// own descriptor let go, the master shows a hang-up exactly when nobody
// does. The far end keeps its settings and queues throughout. Under
// `countLock_`, without a watcher (its own opens and closes would show).
bool VirtualPort::othersHoldFarEnd()
{
    if (slave_ >= 0)
        ::close(slave_);
    pollfd master{master_, 0, 0};
    while (poll(&master, 1, 0) < 0 && errno == EINTR) {
    }
    slave_ = ::open(slavePath_, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return !(master.revents & POLLHUP);
}

void VirtualPort::lookForClients()
{
    setClients(othersHoldFarEnd() ? 1 : 0);
}

// This port's events queued now, appended to `masks`; the thread is told of
// those of other ports drained on the way. Under `countLock_`.
void VirtualPort::takeEvents(std::vector<uint32_t> &masks)
{
    pthread_mutex_lock(&g_watchLock);
    if (ClientWatch *w = g_watch) {
        if (drainEvents(*w, this))
            wakeWatcher(*w);
        auto it = w->ports.find(watch_);
        if (it != w->ports.end()) {
            masks.insert(masks.end(), it->second.masks.begin(), it->second.masks.end());
            it->second.masks.clear();
        }
    }
    pthread_mutex_unlock(&g_watchLock);
}

void VirtualPort::countClients()
{
    pthread_mutex_lock(&countLock_);
    if (watch_ < 0) {
        if (watch_ == kLooking)
            lookForClients();
        pthread_mutex_unlock(&countLock_);
        return;
    }
    std::vector<uint32_t> masks;
    takeEvents(masks);
    for (size_t i = 0; i < masks.size(); i++) {
        const uint32_t mask = masks[i];
        int clients = clients_.load();
        if (mask & IN_Q_OVERFLOW) {
            // Opens and closes were lost: ask the system who holds the far
            // end now, and keep asking at each close until nobody.
            countUncertain_ = farEndHeld();
            setClients(countUncertain_ ? 1 : 0);
        } else if (mask & IN_OPEN) {
            setClients(clients + 1);
        } else if ((mask & IN_CLOSE) && countUncertain_) {
            countUncertain_ = farEndHeld();
            setClients(countUncertain_ ? 1 : 0);
        } else if ((mask & IN_CLOSE) && clients == 0) {
            // More closes than opens: identical events queued back to back
            // are merged, so two opens at once showed as one, and the count
            // fell to nobody too soon. Whoever still holds the far end is
            // the client it had.
            if (farEndHeld())
                clients_ = 1;
        } else if ((mask & IN_CLOSE) && clients == 1) {
            // A drop to nobody is confirmed with the holders the system
            // lists, unless a newcomer's open is queued already (the one
            // the system shows may be that newcomer); a close without one
            // found too soon is set right by the close it leaves over.
            auto arriving = [&] {
                for (size_t j = i + 1; j < masks.size(); j++)
                    if (masks[j] & IN_OPEN)
                        return true;
                return false;
            };
            bool held = !arriving() && farEndHeld();
            if (held && i + 1 == masks.size())
                takeEvents(masks);
            if (held && !arriving())
                countUncertain_ = true;
            else
                setClients(0);
        } else if (mask & IN_CLOSE) {
            setClients(clients - 1);
        }
    }
    pthread_mutex_unlock(&countLock_);
}

// Discards before the count changes, so a write the program makes for a
// new client is never among what is thrown away.
void VirtualPort::setClients(int clients)
{
    const int before = clients_.load();
    if ((before == 0) != (clients == 0)) {
        discardUnread();
        sinceEmptied_ = 0;
    }
    if (before == 0 && clients > 0)
        arrivals_++;
    clients_ = clients;
}

// Whether any process but this one has the far end open, from the open
// files the system lists. Only the user and root can open it, and the
// user's processes are all listed here; slow, so only for recounting.
bool VirtualPort::farEndHeld() const
{
    DIR *procs = opendir("/proc");
    if (!procs)
        return true; // cannot tell: better to keep writing than to drop
    const long self = static_cast<long>(getpid());
    bool held = false;
    while (!held) {
        const dirent *p = readdir(procs);
        if (!p)
            break;
        char *end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char fdDir[64];
        std::snprintf(fdDir, sizeof fdDir, "/proc/%ld/fd", pid);
        DIR *fds = opendir(fdDir);
        if (!fds)
            continue;
        while (const dirent *f = readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            if (pid == self && std::atoi(f->d_name) == slave_)
                continue;
            char fdPath[sizeof fdDir + NAME_MAX + 2], target[sizeof slavePath_];
            std::snprintf(fdPath, sizeof fdPath, "%s/%s", fdDir, f->d_name);
            ssize_t n = readlink(fdPath, target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                if (std::strcmp(target, slavePath_) == 0) {
                    held = true;
                    break;
                }
            }
        }
        closedir(fds);
    }
    closedir(procs);
    return held;
}

void VirtualPort::noteDropped(int count)
{
    if (!dropping_)
        ComMessage("COM%d: no controller connected to %s; what is written is dropped until one "
                   "connects", port_, linkPath_);
    dropping_ = true;
    dropped_ += count;
}

namespace {

// What a pseudo-terminal's far end holds unread before writes to it fail:
// the same for every one, so measured once on a pair of our own.
long long farEndQueueSize()
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char path[64];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, path, sizeof path) != 0) {
        if (master >= 0)
            ::close(master);
        return 0;
    }
    long long held = 0;
    int far = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (far >= 0 && tcgetattr(far, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(far, TCSANOW, &raw);
        static const char zeros[4096] = {};
        for (ssize_t n; (n = write(master, zeros, sizeof zeros)) > 0;)
            held += n;
    }
    if (far >= 0)
        ::close(far);
    ::close(master);
    return held;
}

} // namespace

long long VirtualPort::discardForSlowReader()
{
    static const long long queueSize = farEndQueueSize();
    pthread_mutex_lock(&countLock_);
    long long written = sinceEmptied_.exchange(0);
    long long lost = queueSize > 0 && written > queueSize ? queueSize : written;
    discardUnread();
    pthread_mutex_unlock(&countLock_);
    ComMessage("COM%d: the controller at %s reads too slowly; %lld bytes it had not read were "
               "thrown away", port_, linkPath_, lost);
    return lost;
}

void VirtualPort::noteDelivered()
{
    if (!dropping_)
        return;
    ComMessage("COM%d: a controller is connected to %s; %lld bytes written before were dropped",
               port_, linkPath_, dropped_);
    dropping_ = false;
    dropped_ = 0;
}

// Each side's input sits in two places: the kernel's flip buffer, where
// bytes wait until a worker hands them on, and the line discipline.
// Flushing one end's output empties the other end's flip buffer; flushing
// its input, its line discipline. Both, in this order, leave nothing.
void VirtualPort::discardUnread()
{
    tcflush(master_, TCOFLUSH);
    tcflush(slave_, TCIFLUSH);
}

void VirtualPort::discardInput()
{
    pthread_mutex_lock(&countLock_);
    tcflush(slave_, TCOFLUSH);
    tcflush(master_, TCIFLUSH);
    pthread_mutex_unlock(&countLock_);
}

bool VirtualPort::linkIsOurs() const
{
    char target[sizeof slavePath_];
    ssize_t n = readlinkat(dir_, name_, target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target))
        return false;
    for (ssize_t i = 0; i < n; ++i)
        if (target[i] != slavePath_[i])
            return false;
    return slavePath_[n] == '\0';
}

void VirtualPort::unlinkOnSignal() const
{
    if (linkPublished_ && linkIsOurs())
        unlinkat(dir_, name_, 0);
    if (active_ && lock_ >= 0)
        unlinkat(dir_, lockName_, 0);
}

void VirtualPort::watchFor(LineWatch &watch, bool in, bool out)
{
    if (in)
        watch.in[0] = PortHandle::descriptor(master_);
    if (out)
        watch.out = PortHandle::descriptor(master_);
}

int VirtualPort::takeIn(char *buf, int max)
{
    pthread_mutex_lock(&countLock_);
    ssize_t n;
    while ((n = read(master_, buf, static_cast<size_t>(max))) < 0 && errno == EINTR) {
    }
    const int err = errno;
    // Looking, bytes from a client not seen yet count its arrival now, and
    // a hang-up (the driver could not take its descriptor back last time)
    // is taken back here, not reported as a broken line.
    const bool looking = watch_ == kLooking;
    if (looking && ((n > 0 && clients_.load() == 0) || (n < 0 && err == EIO)))
        lookForClients();
    pthread_mutex_unlock(&countLock_);
    if (n < 0 && (err == EAGAIN || (looking && err == EIO)))
        return 0;
    return n > 0 ? static_cast<int>(n) : -1;
}

int VirtualPort::giveOut(const char *buf, int count, unsigned session)
{
    // Counted up to now and written under the count's lock: bytes for a
    // client that has gone never land in a newcomer's input after the
    // discard that greets it.
    // With nobody on the line the bytes go nowhere, as the driver's own
    // writes do then: left in the far end's queue, the rest of a paced line
    // would greet the next client before the watcher's discard does.
    countClients();
    pthread_mutex_lock(&countLock_);
    int n = arrivals_.load() != session ? -1 : clients_.load() == 0 ? count : writeSome(buf, count);
    pthread_mutex_unlock(&countLock_);
    return n;
}

int VirtualPort::writeSome(const char *buf, int count)
{
    for (;;) {
        ssize_t n = write(master_, buf, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return 0;
        return n > 0 ? static_cast<int>(n) : -1;
    }
}
