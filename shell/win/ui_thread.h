#pragma once
// The one path from any thread onto the UI thread: a message-only window
// of the UI thread takes each function as a posted message, so calls from
// one thread keep their order (the queue is first in, first out).

#include <functional>

namespace shell::win::ui {

// Makes the calling thread the UI thread (the one that runs the message
// loop). Errors are reported by the window not being there: post() then
// drops what it is given.
bool bindToCurrentThread();

// Queues fn onto the UI thread.
void post(std::function<void()> fn);

// Runs fn at once when already on the UI thread, else queues it.
void invoke(std::function<void()> fn);

bool onUiThread();

}  // namespace shell::win::ui
