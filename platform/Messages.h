#pragma once
// Posting messages to the window.
//
// A window's messages go through its TMessageQueue. Any thread may post; the
// window's thread takes the messages out one at a time and handles them.
// Messages of one posting thread come out in the order they were posted.
// Posting never blocks on the window's handling and never touches the window
// object: a thread holds only the queue (`HWND`), which lives as long as
// anyone holds it. Once the window closes its queue, posts are refused and
// report it, so a late poster keeps what it meant to hand over.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>

namespace platform {

inline constexpr uint32_t WM_USER = 0x0400;

struct TMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
};

class TMessageQueue {
public:
    // Called on the posting thread after every accepted post, with the
    // queue's lock held, so that it never runs once SetWake(nullptr) or Close
    // has returned. It must only schedule the window's handling, not do it.
    void SetWake(std::function<void()> Wake);

    // Hands every later post to Forward instead of queueing it, and returns
    // what Forward returns: a window of the system's own takes the messages
    // into its message queue (Windows' PostMessage). Called on the posting
    // thread with the queue's lock held, so never once SetForward(nullptr) or
    // Close has returned.
    void SetForward(std::function<bool(const TMessage&)> Forward);

    // Queues M and returns true; returns false (and queues nothing) once closed.
    bool Post(const TMessage& M);

    // Takes the oldest message; false when there is none.
    bool Peek(TMessage& M);

    // Takes the oldest message, waiting for one up to Timeout; false when none came.
    bool Wait(TMessage& M, std::chrono::milliseconds Timeout);

    // Refuses every later post and drops the wake and the forward. Messages already queued stay.
    void Close();

    bool Closed() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FArrived;
    std::deque<TMessage> FMessages;
    std::function<void()> FWake;
    std::function<bool(const TMessage&)> FForward;
    bool FClosed = false;
};

// The window handle that threads post to.
using HWND = std::shared_ptr<TMessageQueue>;

// Queues the message for the window; false when the window no longer takes
// messages (or there is none).
bool PostMessage(const HWND& Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam);

}  // namespace platform
