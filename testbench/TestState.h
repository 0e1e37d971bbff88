#pragma once
// The state that the test window and the test threads share: one set for the
// whole program, reused by every run.
//
// Who writes what, and why each access is safe:
//  * WritersCount, ReadersCount, LinksPerWriter, BatchSize, TestBuffer:
//    stored by the start handler before it creates the run's threads
//    (creating and starting a thread orders them before the thread's first
//    step); the threads only read them. Relaxed atomics, so a late reader of
//    a finished run never races the next run's stores in the eyes of the
//    sanitizer.
//  * StartedThreads, WritersDone: set to 0 by the start handler before the
//    threads exist, then changed only by InterlockedIncrement (full barrier):
//    each thread adds 1 to StartedThreads once; each writer adds 1 to
//    WritersDone once, after its last insert has committed.
//  * StartFlag: false before the threads exist; set true once by the start
//    handler (release store, then StoreFence) after the run's start reading;
//    polled by the threads with acquire loads.
//  * Frequency: written once at program start-up, before any thread exists.
//  * TestNumber: the window's thread alone.

#include <atomic>
#include <cstdint>

#include "RingBuffer/RingBuffer.h"

namespace testbench {

extern std::atomic<int32_t> WritersCount;
extern std::atomic<int32_t> ReadersCount;
extern std::atomic<int32_t> LinksPerWriter;
// Values per queue call: 1 (the window's) calls Insert and Remove; more
// calls InsertMany and RemoveMany with up to that many values.
extern std::atomic<int32_t> BatchSize;
extern std::atomic<int32_t> StartedThreads;
extern std::atomic<bool> StartFlag;
extern std::atomic<int32_t> WritersDone;
extern std::atomic<ringbuffer::TkoRingBuffer*> TestBuffer;
// Performance-counter ticks per second.
extern int64_t Frequency;
// Tests started since program start or the last "Clear Log".
extern uint32_t TestNumber;

}  // namespace testbench
