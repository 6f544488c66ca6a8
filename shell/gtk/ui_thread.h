#pragma once
// The one path from any thread onto the UI thread.

#include <glib.h>

#include <functional>
#include <thread>

namespace ui {

inline std::thread::id& uiThreadId() {
    static std::thread::id id;
    return id;
}

inline void bindToCurrentThread() { uiThreadId() = std::this_thread::get_id(); }

// Queues fn onto the UI thread's main loop. Idle sources of one priority run
// in the order they were added, so calls from one thread keep their order.
inline void post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn at once when already on the UI thread, else queues it.
// (g_main_context_invoke is not used: when no loop holds the context it would
// run fn on the calling thread.)
inline void invoke(std::function<void()> fn) {
    if (std::this_thread::get_id() == uiThreadId())
        fn();
    else
        post(std::move(fn));
}

}  // namespace ui
