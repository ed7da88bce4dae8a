// A callback the library's caller installs (messages, line errors) and the
// driver's threads call. Two slots: the one being replaced may still be read
// by a call in flight on another thread (the virtual-port watcher, a pacer).
#pragma once

#include <atomic>

template <typename Fn> class HandlerSlot {
public:
    struct Handler {
        Fn fn;
        void *context;
    };

    // Installs `fn` (null: none). Called from the program's thread only.
    void set(Fn fn, void *context)
    {
        if (!fn) {
            current_.store(nullptr);
            return;
        }
        Handler *h = &slots_[next_];
        next_ ^= 1;
        *h = Handler{fn, context};
        current_.store(h);
    }

    // The handler installed now, or null.
    const Handler *get() const { return current_.load(); }

private:
    std::atomic<Handler *> current_{nullptr};
    Handler slots_[2]{};
    int next_ = 0;
};
