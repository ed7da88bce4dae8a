// INI item lists: program variables bound to section and key names, read
// from and written to a settings file.

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "ini_text.h"
#include "ini_values.h"
#include "orvo_manips.h"

namespace {

// The storage of one list. Add sees only the item array, so every live
// store is registered here, where Add finds its capacity by that address.
struct ListStore {
    // The number of slots in `items`, fixed when the store is made. The array is never resized, so
    // its address can serve as the key for Add.
    int capacity;
    std::unique_ptr<Orvo_INIDATA2[]> items;
};

// Guards the registry and its stores. The helpers below do not lock, so their callers must hold
// it; Open and Save keep it through their file work, so that Finish cannot free the items
// meanwhile.
std::mutex registryMutex;
// One per thread, so a failed save in one thread does not overwrite the reason another is about to
// read.
thread_local std::string saveError;
// These pointers own their stores, which release() frees.
std::vector<ListStore *> registry;

// Matches the start of an array only; a pointer to a later item finds nothing.
ListStore *findByItems(const Orvo_INIDATA2 *items)
{
    for (ListStore *s : registry)
        if (s->items.get() == items)
            return s;
    return nullptr;
}

// The list's store, or null for a list not initialised here (or finished).
ListStore *storeOf(const Orvo_INIDATA2_LIST *list)
{
    if (!list)
        return nullptr;
    // list->priv is compared but never followed, so a stale or unset value cannot lead to a bad
    // access. The item pointer must agree as well.
    for (ListStore *s : registry)
        if (s == list->priv && s->items.get() == list->items)
            return s;
    return nullptr;
}

// `store` must be registered: erasing the end iterator would be undefined. Callers pass what
// storeOf returned.
void release(ListStore *store)
{
    registry.erase(std::find(registry.begin(), registry.end(), store));
    delete store;
}

// A name must come back from the file as it went in: no line breaks, no
// blanks at its ends, nothing the file syntax would read differently.
bool validName(const char *name, size_t capacity, bool isKey)
{
    // A length equal to the capacity means that no terminator was found within the field's size: a
    // field of 8 bytes takes names of up to 7 characters. Add's strcpy relies on this.
    const size_t len = strnlen(name, capacity);
    if (len == 0 || len == capacity)
        return false;
    const std::string_view s(name, len);
    constexpr std::string_view blanks = " \t\v\f";
    if (blanks.find(s.front()) != std::string_view::npos ||
        blanks.find(s.back()) != std::string_view::npos ||
        s.find_first_of("\r\n") != std::string_view::npos)
        return false;
    // '=' is refused anywhere in a key, the other marks only in front: "a#b" passes, "#ab" does
    // not. A section name may hold '=' but no ']'.
    if (isKey)
        return s.find('=') == std::string_view::npos && s.front() != ';' && s.front() != '#' &&
               s.front() != '[';
    return s.find(']') == std::string_view::npos;
}

bool knownType(int type)
{
    return type == ORVO_INI_INT || type == ORVO_INI_DOUBLE || type == ORVO_INI_PATH ||
           type == ORVO_INI_YESNO;
}

// The bound items, skipping slots the program never filled.
template <typename F>
void forEachItem(const Orvo_INIDATA2_LIST *list, const ListStore *store, F f)
{
    // The program sets `count` itself, so it is forced into range: with capacity 10, a count of 12
    // visits 10 items and -1 visits none.
    const int count = std::clamp(list->count, 0, store->capacity);
    for (int i = 0; i < count; ++i) {
        const Orvo_INIDATA2 &item = store->items[i];
        // Slots start zeroed, so an unfilled one has a null `value`. The type is checked again
        // because the program can write to the array directly.
        if (item.value && knownType(item.type))
            f(item);
    }
}

void readItem(const Orvo_INIDATA2 &item, std::string_view text)
{
    using namespace orvo::ini;
    // The type alone decides the cast, so `value` must point to an int for INT and YESNO, a double
    // for DOUBLE, and a buffer of ORVO_INI_PATH_SIZE chars for PATH.
    switch (item.type) {
    case ORVO_INI_INT:
        parseInt(text, *static_cast<int *>(item.value));
        break;
    case ORVO_INI_DOUBLE:
        parseDouble(text, *static_cast<double *>(item.value));
        break;
    case ORVO_INI_PATH:
        parseText(text, static_cast<char *>(item.value), ORVO_INI_PATH_SIZE);
        break;
    case ORVO_INI_YESNO:
        parseYesNo(text, *static_cast<int *>(item.value));
        break;
    }
}

std::string formatItem(const Orvo_INIDATA2 &item)
{
    using namespace orvo::ini;
    switch (item.type) {
    case ORVO_INI_INT:
        return formatInt(*static_cast<const int *>(item.value));
    case ORVO_INI_DOUBLE:
        return formatDouble(*static_cast<const double *>(item.value));
    case ORVO_INI_PATH:
        return formatText(static_cast<const char *>(item.value), ORVO_INI_PATH_SIZE);
    // This is YESNO: forEachItem lets no unknown type through.
    default:
        return formatYesNo(*static_cast<const int *>(item.value));
    }
}

} // namespace

int Orvo_INIDATA2_LIST_Initialize(Orvo_INIDATA2_LIST *list, int capacity)
{
    if (!list || capacity <= 0)
        return 0;
    std::lock_guard lock(registryMutex);
    // Initialising a live list again frees its old items, and pointers to them become invalid.
    if (ListStore *old = storeOf(list))
        release(old);
    // Cleared before the allocations, so a failure below leaves an empty list that the other calls
    // refuse.
    list->priv = nullptr;
    list->count = 0;
    list->items = nullptr;

    auto *store = new (std::nothrow) ListStore{capacity, nullptr};
    if (!store)
        return 0;
    // The trailing () zeroes the items, which is how forEachItem knows the unfilled slots.
    store->items.reset(new (std::nothrow) Orvo_INIDATA2[capacity]());
    if (!store->items) {
        delete store;
        return 0;
    }
    try {
        // The registry does not own the store until this succeeds, so the handler must delete it.
        registry.push_back(store);
    } catch (const std::bad_alloc &) {
        delete store;
        return 0;
    }
    list->priv = store;
    list->items = store->items.get();
    return 1;
}

int Orvo_INIDATA2_Add(Orvo_INIDATA2 *items, int index, void *value, const char *section,
                      const char *key, int type)
{
    if (!items || !value || !section || !key || !knownType(type))
        return 0;
    // Checked against the real field sizes, before anything is stored: a refused call leaves the
    // slot as it was.
    if (!validName(section, sizeof items->section, false) || !validName(key, sizeof items->key, true))
        return 0;
    std::lock_guard lock(registryMutex);
    const ListStore *store = findByItems(items);
    if (!store || index < 0 || index >= store->capacity)
        return 0;
    // A slot already in use is simply overwritten. The list's `count` is not touched here; the
    // program must set it for the item to be read or saved.
    Orvo_INIDATA2 &item = items[index];
    item.value = value;
    std::strcpy(item.section, section);
    std::strcpy(item.key, key);
    item.type = type;
    return 1;
}

int Orvo_INIDATA2_LIST_Open(const char *path, Orvo_INIDATA2_LIST *list)
{
    if (!path)
        return 0;
    std::lock_guard lock(registryMutex);
    const ListStore *store = storeOf(list);
    if (!store)
        return 0;
    try {
        std::string data;
        // A missing or unreadable file returns 0 before any variable is touched.
        if (orvo::ini::readFile(path, data) != orvo::ini::ReadStatus::Ok)
            return 0;
        const orvo::ini::Document doc = orvo::ini::Document::parse(data);
        forEachItem(list, store, [&](const Orvo_INIDATA2 &item) {
            // An item absent from the file keeps its value, so defaults set before the call
            // survive.
            if (const auto text = doc.find(item.section, item.key))
                readItem(item, *text);
        });
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int Orvo_INIDATA2_LIST_Save(const char *path, Orvo_INIDATA2_LIST *list)
{
    // Cleared first, so an old reason does not outlive a later success.
    saveError.clear();
    std::lock_guard lock(registryMutex);
    const ListStore *store = storeOf(list);
    if (!store) {
        saveError = "the item list is not initialised";
        return 0;
    }
    try {
        orvo::ini::SaveTarget target;
        // Also turns away a null or empty path, and puts its reason straight into saveError.
        if (!orvo::ini::prepareSave(path, target, saveError))
            return 0;
        // Starts from the file's present text, and the bound items are then set in it. A new file
        // starts from empty text.
        orvo::ini::Document doc = orvo::ini::Document::parse(target.text);
        // What is not settings may be another file the path was made to
        // name: it is neither copied into ours nor overwritten.
        if (!doc.isSettings()) {
            saveError = "line " + std::to_string(doc.foreignLine()) +
                        " is not a setting, so it may be another file; not overwriting it";
            return 0;
        }
        forEachItem(list, store, [&](const Orvo_INIDATA2 &item) {
            doc.set(item.section, item.key, formatItem(item));
        });
        const std::string data = doc.serialize();
        // Unchanged text is not written again, which spares the disk and the file's time stamp. A
        // new file is written even when `data` is empty.
        if (target.exists && data == target.text)
            return 1;
        return orvo::ini::replaceFile(target, data, saveError) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        saveError = "out of memory";
        return 0;
    }
}

const char *Orvo_INIDATA2_LIST_SaveError(void)
{
    // The pointer holds until this thread's next save, which changes the string; after a success
    // the text is empty.
    return saveError.c_str();
}

int Orvo_INIDATA2_LIST_Finish(Orvo_INIDATA2_LIST *list)
{
    if (!list)
        return 0;
    std::lock_guard lock(registryMutex);
    ListStore *store = storeOf(list);
    // A second Finish ends here, since the first cleared `priv` and took the store off the
    // registry.
    if (!store)
        return 0;
    release(store);
    list->priv = nullptr;
    list->count = 0;
    list->items = nullptr;
    return 1;
}
