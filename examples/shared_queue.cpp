// Two programs sharing one queue: this program, started once to make the
// segment, then as one writer and one reader at the same time, then once to
// remove the segment.
//
//   shared_queue create NAME LENGTH      make the segment (owner-only access)
//   shared_queue write NAME COUNT        insert 1..COUNT, waiting while full
//   shared_queue read NAME COUNT         remove COUNT values; check that each
//                                        is one more than the one before
//   shared_queue unlink NAME             remove the segment
//
// The writer sends 1..COUNT and the reader checks that each value it receives
// is one more than the last, starting at 1: nothing lost, duplicated or
// reordered between the two processes. Either may be stopped (SIGSTOP) and
// continued at any moment. The values carry no writer and the reader keeps
// its place only in its own memory, so this checks one writer and one reader
// from the start: a second writer's values interleave with the first's, and
// a reader started after another has taken values begins past 1; both fail
// the check, though the queue lost nothing.
//
// Exit code 0 on success, 1 when a check fails or the queue reports
// corruption, 2 on bad arguments or a segment that cannot be made or opened.
#include <RingBuffer/SharedRingBuffer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

using ringbuffer::TkoSharedRingBuffer;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: shared_queue create NAME LENGTH | write NAME COUNT | read NAME COUNT | unlink NAME\n");
    return 2;
}

bool Number(const char* Text, long Max, long& Out) {
    char* End = nullptr;
    Out = std::strtol(Text, &End, 10);
    return End != Text && *End == '\0' && Out >= 1 && Out <= Max;
}

int Write(TkoSharedRingBuffer& Queue, int32_t Count) {
    for (int32_t Value = 1; Value <= Count;) {
        const int32_t Result = Queue.Insert(Value);
        if (Result == TkoSharedRingBuffer::Corrupt) {
            std::fprintf(stderr, "shared_queue: the segment is corrupt\n");
            return 1;
        }
        if (Result == 0)
            std::this_thread::yield();  // full: let a reader run
        else
            ++Value;
    }
    return 0;
}

int Read(TkoSharedRingBuffer& Queue, int32_t Count) {
    int32_t Last = 0;
    for (int32_t Received = 0; Received < Count;) {
        int32_t Value = 0;
        const int32_t Result = Queue.Remove(Value);
        if (Result == TkoSharedRingBuffer::Corrupt) {
            std::fprintf(stderr, "shared_queue: the segment is corrupt\n");
            return 1;
        }
        if (Result == 0) {
            std::this_thread::yield();  // empty: let a writer run
            continue;
        }
        if (Value != Last + 1) {
            std::fprintf(stderr, "shared_queue: received %d after %d\n", Value, Last);
            return 1;
        }
        Last = Value;
        ++Received;
    }
    std::printf("received %d values in order\n", Count);
    return 0;
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc < 3) return Usage();
    const std::string Verb = Argv[1], Name = Argv[2];
    long N = 0;
    try {
        if (Verb == "unlink" && Argc == 3) return TkoSharedRingBuffer::Unlink(Name) ? 0 : 1;
        if (Argc != 4 || !Number(Argv[3], ringbuffer::MaxLength, N)) return Usage();
        if (Verb == "create") {
            TkoSharedRingBuffer Queue = TkoSharedRingBuffer::Create(Name, static_cast<int32_t>(N));
            return 0;  // the segment stays until unlink
        }
        TkoSharedRingBuffer Queue = TkoSharedRingBuffer::Open(Name);
        if (Verb == "write") return Write(Queue, static_cast<int32_t>(N));
        if (Verb == "read") return Read(Queue, static_cast<int32_t>(N));
        return Usage();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "shared_queue: %s\n", E.what());
        return 2;
    }
}
