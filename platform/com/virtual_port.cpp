// Design. The driver keeps a descriptor of the far end open for as long as
// the port is open: without it the master reports a hang-up at once on
// every poll while no client is connected, and a read loop would spin.
// The price is that the far end's input queue then outlives every client,
// so the driver tracks clients itself: a small watcher thread per virtual
// port follows inotify on the far end's device node, where every open and
// every last close by any process shows.
// - No client: writes are dropped, as on a line nobody listens to.
// - The last client leaves, or a client arrives: whatever is still queued
//   for the far end was meant for an earlier client and is discarded at
//   once, so a new client sees fresh data only. That is the only time the
//   driver empties the far end's queue: FlushOutQ leaves it alone.
// - A client is connected: writes are queued for it in full (the kernel
//   holds about 17 KB), a write that finds the queue full waits for room at
//   most the port's time-out, and nothing a slow reader has not read yet is
//   thrown away.
#include "virtual_port.h"

#include "orvo_comport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Replaces whatever symbolic link is at `path` in one step, so a client
// never finds the path missing or half-made.
bool publishLink(const char *target, const char *path)
{
    char tmp[PATH_MAX];
    if (std::snprintf(tmp, sizeof tmp, "%s.%ld.tmp", path, static_cast<long>(getpid())) >=
        static_cast<int>(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return false;
    }
    unlink(tmp);
    if (symlink(target, tmp) != 0)
        return false;
    if (rename(tmp, path) != 0) {
        int err = errno;
        unlink(tmp);
        errno = err;
        return false;
    }
    return true;
}

} // namespace

int VirtualPort::open(int port, const char *linkPath)
{
    if (std::strlen(linkPath) >= sizeof linkPath_)
        return COM_ERR_OPEN;
    struct stat st{};
    if (lstat(linkPath, &st) == 0 && !S_ISLNK(st.st_mode)) {
        ComMessage("COM%d: %s exists and is not a symbolic link; not replacing it", port,
                   linkPath);
        return COM_ERR_OPEN;
    }

    active_ = true;
    slave_ = events_ = stop_ = -1;
    clients_ = 0;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, slavePath_, sizeof slavePath_) != 0) {
        ComMessage("COM%d: cannot make a virtual port: %s", port, std::strerror(errno));
        close();
        return COM_ERR_OPEN;
    }
    slave_ = ::open(slavePath_, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    events_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (slave_ < 0 || events_ < 0 || stop_ < 0 ||
        inotify_add_watch(events_, slavePath_, IN_OPEN | IN_CLOSE) < 0) {
        close();
        return COM_ERR_OPEN;
    }

    // Signals belong to the program's threads, not to the watcher.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    watching_ = pthread_create(&watcher_, nullptr, watch, this) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!watching_) {
        close();
        return COM_ERR_OPEN;
    }
    port_ = port;
    std::memcpy(linkPath_, linkPath, std::strlen(linkPath) + 1);
    return 0;
}

int VirtualPort::publish(bool quietly)
{
    if (!publishLink(slavePath_, linkPath_)) {
        ComMessage("COM%d: cannot publish the virtual port at %s: %s", port_, linkPath_,
                   std::strerror(errno));
        return COM_ERR_OPEN;
    }
    linkPublished_ = 1;
    if (!quietly)
        ComMessage("COM%d: virtual port ready, connect a controller to %s", port_, linkPath_);
    return 0;
}

void VirtualPort::close()
{
    if (!active_)
        return;
    if (linkPublished_) {
        linkPublished_ = 0;
        if (linkIsOurs())
            unlink(linkPath_);
    }
    if (watching_) {
        const eventfd_t one = 1;
        while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        pthread_join(watcher_, nullptr);
        watching_ = false;
    }
    for (int *fd : {&stop_, &events_, &slave_, &master_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    clients_ = 0;
    active_ = false;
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
    std::memcpy(linkPath, linkPath_, sizeof linkPath);
    linkPublished_ = 0;
    unsigned arrived = arrivals_.load();
    close();
    int rc = open(port_, linkPath);
    arrivals_ = arrived;
    if (rc == 0)
        rc = publish(true);
    if (rc != 0)
        close();
    ::close(oldSlave);
    ::close(oldMaster);
    return rc;
}

void *VirtualPort::watch(void *self)
{
    static_cast<VirtualPort *>(self)->watchClients();
    return nullptr;
}

void VirtualPort::watchClients()
{
    pollfd fds[2] = {{events_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
        int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || fds[1].revents)
            return;
        countClients();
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

void VirtualPort::countClients()
{
    pthread_mutex_lock(&countLock_);
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(events_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
            int clients = clients_.load();
            // Discard before the count changes, so a write the program makes
            // for the new client is never among what is thrown away.
            if (ev->mask & IN_OPEN) {
                if (clients == 0) {
                    discardUnread();
                    arrivals_++;
                }
                clients_ = clients + 1;
            } else if ((ev->mask & IN_CLOSE) && clients > 0) {
                if (clients == 1)
                    discardUnread();
                clients_ = clients - 1;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    pthread_mutex_unlock(&countLock_);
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
    tcflush(slave_, TCOFLUSH);
    tcflush(master_, TCIFLUSH);
}

bool VirtualPort::linkIsOurs() const
{
    char target[sizeof slavePath_];
    ssize_t n = readlink(linkPath_, target, sizeof target);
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
        unlink(linkPath_);
}
