/*
 * Keeps the panel resources in a map by name and answers LoadPanel's questions about them.
 * EngineRegisterResource fills the map; resourceText then picks the text, and the two find
 * functions search the callbacks of the entry it returned.
 */
#include "engine_resources.h"

#include <cstdlib>
#include <map>

namespace orvo::engine {

namespace {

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
    // Set before ORVO_UIR is looked at: a file replaces only the text, while the callbacks still
    // come from the registration.
    auto it = registry().find(name);
    *registered = it == registry().end() ? nullptr : &it->second;
    const char *override = std::getenv("ORVO_UIR");
    // An empty ORVO_UIR counts as unset. A file that cannot be read is an error, with no fall back
    // to the registered text.
    if (override && *override) {
        const std::string where = std::string("ORVO_UIR ") + override + ": ";
        if (!readResourceFile(override, text, why)) {
            *why = where + *why;
            return false;
        }
        return true;
    }
    if (!*registered) {
        *why = std::string("no panel resource ") + name;
        return false;
    }
    *text = (*registered)->text;
    return true;
}

// Entries without a panel pointer are passed over, so a control callback may share the name.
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

// Registering a name again replaces its text and callbacks.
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
