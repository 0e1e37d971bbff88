/*
 * Gives the run state shared across threads its storage and idle starting values.
 */
#include "testbench/TestState.h"

namespace testbench {

std::atomic<int32_t> WritersCount{0};
std::atomic<int32_t> ReadersCount{0};
std::atomic<int32_t> LinksPerWriter{0};
// At 1, a thread's constructor returns before allocating a batch buffer.
std::atomic<int32_t> BatchSize{1};
std::atomic<int32_t> StartedThreads{0};
std::atomic<bool> StartFlag{false};
std::atomic<int32_t> WritersDone{0};
std::atomic<ringbuffer::TkoRingBuffer*> TestBuffer{nullptr};
int64_t Frequency = 0;
uint32_t TestNumber = 0;

}  // namespace testbench
