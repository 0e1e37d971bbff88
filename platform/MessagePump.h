#pragma once
// Hands a window's posted messages to its handler on the Qt thread of the
// pump, one at a time, in the order of the queue.

#include <QObject>
#include <functional>

#include "platform/Messages.h"

namespace platform {

class TMessagePump : public QObject {
public:
    using THandler = std::function<void(const TMessage&)>;

    // Handler runs on this object's thread; an error escaping it goes to the
    // error box and the next message is handled.
    TMessagePump(HWND Queue, THandler Handler, QObject* Parent = nullptr);
    // Closes the queue: later posts are refused and nothing reaches the handler.
    ~TMessagePump() override;

    // Handles every message queued so far.
    void Drain();

private:
    HWND FQueue;
    THandler FHandler;
};

}  // namespace platform
