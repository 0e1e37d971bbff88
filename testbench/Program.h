#pragma once
// The program's life, from start-up to the end of the window's event loop.
//
// "--help" (or "-h", "-help") prints the usage, "--version" the version, and
// each ends with exit code 0 before anything starts. Otherwise start-up, in
// this order:
//  1. the application object (no display for the platform plug-in chosen by
//     Qt's -platform option or QT_QPA_PLATFORM: one line on stderr, exit
//     code 2); what is left of the command line once Qt has taken its own
//     options is refused in one line, exit code 2;
//  2. the queue module's start-up step: the SSE2 check and the calibration
//     of SpinTimeout (a failure: "Application Error" box and the same two
//     lines on stderr, exit code 1, no window);
//  3. Frequency from the performance-counter frequency;
//  4. the window rbForm, shown; the event loop runs until it is closed.
// Closing the window while a test runs ends the process at once (exit code
// 0): nothing waits for the test threads.

#include <functional>

#include "lockfree/LockFreePrimitives.h"

namespace testbench {

class TrbForm;

struct TProgramOptions {
    // The processor test of step 2.
    bool (*HasSSE2)() = lockfree::CpuFitsQueue;
    // Called once the window exists, before the event loop runs.
    std::function<void(TrbForm&)> OnWindowCreated;
};

int RunProgram(int& Argc, char** Argv, const TProgramOptions& Options = {});

}  // namespace testbench
