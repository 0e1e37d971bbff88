#include "platform/MessagePump.h"

#include "platform/ErrorBox.h"

namespace platform {

TMessagePump::TMessagePump(HWND Queue, THandler Handler, QObject* Parent)
    : QObject(Parent), FQueue(std::move(Queue)), FHandler(std::move(Handler)) {
    // Runs on the posting thread under the queue's lock: it only schedules a
    // Drain on this object's thread.
    FQueue->SetWake([this] { QMetaObject::invokeMethod(this, &TMessagePump::Drain, Qt::QueuedConnection); });
}

TMessagePump::~TMessagePump() {
    // After Close no wake runs any more, so no new call can be scheduled on
    // this object; those already scheduled go with it.
    FQueue->Close();
}

void TMessagePump::Drain() {
    TMessage M;
    while (FQueue->Peek(M)) CallHandler([&] { FHandler(M); });
}

}  // namespace platform
