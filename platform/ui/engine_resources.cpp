#include "engine_resources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::engine {

namespace {

// The program's own resource is a few KiB.
constexpr off_t kMaxResourceSize = 1 << 20;

// Filled from static initializers, so it must exist before any of them runs.
std::map<std::string, RegisteredResource> &registry()
{
    static std::map<std::string, RegisteredResource> r;
    return r;
}

} // namespace

bool resourceText(const char *name, std::string *text, const RegisteredResource **registered,
                  std::string *why)
{
    auto it = registry().find(name);
    *registered = it == registry().end() ? nullptr : &it->second;
    const char *override = std::getenv("ORVO_UIR");
    if (override && *override) {
        const std::string where = std::string("ORVO_UIR ") + override + ": ";
        // Never blocks on a FIFO, never reads without end from a device.
        const int fd = open(override, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *why = where + std::strerror(errno);
            return false;
        }
        struct stat st{};
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxResourceSize;
        if (!ok)
            *why = where + (S_ISREG(st.st_mode) ? "larger than 1 MiB" : "not a regular file");
        text->clear();
        char buf[16384];
        while (ok) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                break;
            if (n < 0 || text->size() + static_cast<size_t>(n) > kMaxResourceSize) {
                *why = where + (n < 0 ? std::strerror(errno) : "larger than 1 MiB");
                ok = false;
                break;
            }
            text->append(buf, static_cast<size_t>(n));
        }
        close(fd);
        return ok;
    }
    if (!*registered) {
        *why = std::string("no panel resource ") + name;
        return false;
    }
    *text = (*registered)->text;
    return true;
}

PanelCallbackPtr findPanelCallback(const RegisteredResource *res, const std::string &name)
{
    if (res)
        for (const EngineCallbackEntry &e : res->callbacks)
            if (e.name && name == e.name && e.panel)
                return e.panel;
    return nullptr;
}

CtrlCallbackPtr findControlCallback(const RegisteredResource *res, const std::string &name)
{
    if (res)
        for (const EngineCallbackEntry &e : res->callbacks)
            if (e.name && name == e.name && e.control)
                return e.control;
    return nullptr;
}

} // namespace orvo::engine

void EngineRegisterResource(const char *resourceName, const char *text, size_t size,
                            const EngineCallbackEntry *callbacks, size_t count)
{
    if (!resourceName)
        return;
    orvo::engine::RegisteredResource r;
    r.text.assign(text ? text : "", text ? size : 0);
    if (callbacks)
        r.callbacks.assign(callbacks, callbacks + count);
    orvo::engine::registry()[resourceName] = std::move(r);
}
