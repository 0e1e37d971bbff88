/*
 * Passes messages between threads through a deque. One mutex guards it together with the two
 * callbacks and the closed flag. Post refuses, forwards or queues, while Peek and Wait take from
 * the front, even after Close.
 */
#include "platform/Messages.h"

namespace platform {

void TMessageQueue::SetWake(std::function<void()> Wake) {
    std::lock_guard Guard(FLock);
    FWake = std::move(Wake);
}

void TMessageQueue::SetForward(std::function<bool(const TMessage&)> Forward) {
    std::lock_guard Guard(FLock);
    FForward = std::move(Forward);
}

bool TMessageQueue::Post(const TMessage& M) {
    {
        std::lock_guard Guard(FLock);
        if (FClosed) return false;
        // Runs with FLock held, which is not recursive: Forward must not call back into this
        // queue.
        if (FForward) return FForward(M);
        FMessages.push_back(M);
        if (FWake) FWake();
    }
    FArrived.notify_one();
    return true;
}

bool TMessageQueue::Peek(TMessage& M) {
    std::lock_guard Guard(FLock);
    if (FMessages.empty()) return false;
    M = FMessages.front();
    FMessages.pop_front();
    return true;
}

bool TMessageQueue::Wait(TMessage& M, std::chrono::milliseconds Timeout) {
    std::unique_lock Guard(FLock);
    // The condition is tested before sleeping and after each wakeup, so a message already queued
    // returns at once and a wakeup without one goes on waiting.
    if (!FArrived.wait_for(Guard, Timeout, [this] { return !FMessages.empty(); })) return false;
    M = FMessages.front();
    FMessages.pop_front();
    return true;
}

void TMessageQueue::Close() {
    std::lock_guard Guard(FLock);
    FClosed = true;
    FWake = nullptr;
    FForward = nullptr;
}

bool TMessageQueue::Closed() const {
    std::lock_guard Guard(FLock);
    return FClosed;
}

bool PostMessage(const HWND& Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
    return Window && Window->Post(TMessage{Msg, WParam, LParam});
}

}  // namespace platform
