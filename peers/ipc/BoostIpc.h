#pragma once
// boost::interprocess::message_queue (Debian's libboost-dev, header-only):
// messages of 4 bytes in a shared-memory segment /dev/shm/boostipc.<Segment>,
// sent with try_send and taken with try_receive, all of priority 0, so first
// in, first out.
//
// Inside, every call takes one process-shared mutex (a plain pthread mutex,
// not a robust one) with a blocking lock: a process that stops while it holds
// it stops every other, and one that dies holding it leaves it locked for
// good. The waiting calls are timed_send and timed_receive (which wait on
// the queue's process-shared condition variables); WakeAll sends WakeValue
// messages (as many as fit, up to 128), which PopWait takes and drops.

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "RingBuffer/RingBuffer.h"
#include "peers/Waiting.h"
#include "peers/ipc/IpcCommon.h"

namespace peers::ipc {

class BoostIpc {
public:
    static constexpr const char* Name = "boostipc";
    static constexpr const char* Note =
        "boost::interprocess::message_queue of 4-byte messages: one plain process-shared mutex, so a holder "
        "that stops stops everyone and one that dies leaves it locked";

    static BoostIpc Create(const std::string& Segment, int32_t Length) {
        namespace bip = boost::interprocess;
        detail::CheckSegmentName(Name, Segment);
        if (Length < 1 || Length > ringbuffer::MaxLength)
            throw EIpcQueue(Name, Segment,
                            "length " + std::to_string(Length) + " is outside 1.." + std::to_string(ringbuffer::MaxLength));
        const std::string Sys = SystemName(Segment);
        try {
            return BoostIpc(std::make_unique<bip::message_queue>(bip::create_only, Sys.c_str(),
                                                                 static_cast<bip::message_queue::size_type>(Length),
                                                                 sizeof(int32_t), bip::permissions(0600)));
        } catch (const bip::interprocess_exception& E) {
            if (E.get_error_code() == bip::already_exists_error)
                throw EIpcQueue(Name, Segment, "a segment of this name exists (/dev/shm/" + Sys + ")");
            throw EIpcQueue(Name, Segment, std::string("cannot create it: ") + E.what());
        }
    }

    static BoostIpc Open(const std::string& Segment) {
        namespace bip = boost::interprocess;
        detail::CheckSegmentName(Name, Segment);
        std::unique_ptr<bip::message_queue> Q;
        try {
            Q = std::make_unique<bip::message_queue>(bip::open_only, SystemName(Segment).c_str());
        } catch (const bip::interprocess_exception& E) {
            if (E.get_error_code() == bip::not_found_error) throw EIpcQueue(Name, Segment, "no such message queue");
            throw EIpcQueue(Name, Segment, std::string("cannot open it: ") + E.what());
        }
        if (Q->get_max_msg_size() != sizeof(int32_t))
            throw EIpcQueue(Name, Segment, "its messages are " + std::to_string(Q->get_max_msg_size()) + " bytes, not 4");
        if (Q->get_max_msg() < 1 || Q->get_max_msg() > static_cast<bip::message_queue::size_type>(ringbuffer::MaxLength))
            throw EIpcQueue(Name, Segment, "its length " + std::to_string(Q->get_max_msg()) + " is out of range");
        return BoostIpc(std::move(Q));
    }

    static void Unlink(const std::string& Segment) noexcept {
        if (!detail::ValidSegmentName(Segment)) return;
        try {
            boost::interprocess::message_queue::remove(SystemName(Segment).c_str());
        } catch (...) {
            // Nothing to report: Unlink removes what is there.
        }
    }

    BoostIpc(BoostIpc&&) noexcept = default;
    BoostIpc& operator=(BoostIpc&&) noexcept = default;
    BoostIpc(const BoostIpc&) = delete;
    BoostIpc& operator=(const BoostIpc&) = delete;
    ~BoostIpc() = default;

    bool TryPush(int32_t V) noexcept {
        try {
            return FQueue->try_send(&V, sizeof V, 0);
        } catch (...) {
            return false;
        }
    }

    bool TryPop(int32_t& V) noexcept {
        try {
            int32_t Got = 0;
            boost::interprocess::message_queue::size_type Size = 0;
            unsigned Priority = 0;
            if (!FQueue->try_receive(&Got, sizeof Got, Size, Priority) || Size != sizeof Got) return false;
            V = Got;
            return true;
        } catch (...) {
            return false;
        }
    }

    int32_t Capacity() const noexcept { return static_cast<int32_t>(FQueue->get_max_msg()); }

    bool PushWait(int32_t V, std::chrono::nanoseconds Timeout) noexcept {
        try {
            return FQueue->timed_send(&V, sizeof V, 0, Deadline(Timeout));
        } catch (...) {
            return false;
        }
    }
    // False when the time-out passed, or it took a WakeValue.
    bool PopWait(int32_t& V, std::chrono::nanoseconds Timeout) noexcept {
        try {
            int32_t Got = 0;
            boost::interprocess::message_queue::size_type Size = 0;
            unsigned Priority = 0;
            if (!FQueue->timed_receive(&Got, sizeof Got, Size, Priority, Deadline(Timeout)) || Size != sizeof Got ||
                Got == WakeValue)
                return false;
            V = Got;
            return true;
        } catch (...) {
            return false;
        }
    }
    void WakeAll() noexcept {
        for (int I = 0; I < 128 && TryPush(WakeValue); ++I) {
        }
    }

private:
    explicit BoostIpc(std::unique_ptr<boost::interprocess::message_queue> Q) noexcept : FQueue(std::move(Q)) {}

    static std::string SystemName(const std::string& Segment) { return "boostipc." + Segment; }
    // Boost 1.74's timed calls take an absolute universal time.
    static boost::posix_time::ptime Deadline(std::chrono::nanoseconds Timeout) {
        return boost::posix_time::microsec_clock::universal_time() +
               boost::posix_time::microseconds(std::chrono::duration_cast<std::chrono::microseconds>(Timeout).count());
    }

    std::unique_ptr<boost::interprocess::message_queue> FQueue;
};

}  // namespace peers::ipc
