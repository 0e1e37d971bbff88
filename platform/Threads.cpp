#include "platform/Threads.h"

#include <system_error>

#include "platform/Exceptions.h"

namespace platform {

TThread::TThread() {
    try {
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error& E) {
        throw Exception("Thread creation error: " + E.code().message());
    }
}

TThread::~TThread() { ReleaseAndWait(); }

void TThread::Start() {
    {
        std::lock_guard Guard(FLock);
        FStarted = true;
    }
    FChanged.notify_all();
}

void TThread::Park() {
    std::unique_lock Guard(FLock);
    FChanged.wait(Guard, [this] { return FReleased; });
}

void TThread::Run() {
    {
        std::unique_lock Guard(FLock);
        FChanged.wait(Guard, [this] { return FStarted || FReleased; });
        if (!FStarted) return;  // freed before it was started
    }
    ThreadBody();
}

void TThread::ReleaseAndWait() noexcept {
    if (!FThread.joinable()) return;
    {
        std::lock_guard Guard(FLock);
        FReleased = true;
    }
    // After the release: a body that sees Terminated finds its park open.
    FTerminated.store(true, std::memory_order_release);
    FChanged.notify_all();
    FThread.join();
}

void TThread::TFree::operator()(TThread* Thread) const noexcept {
    // The thread ends before any destructor runs, so the body never sees its
    // object half destroyed.
    Thread->ReleaseAndWait();
    delete Thread;
}

}  // namespace platform
