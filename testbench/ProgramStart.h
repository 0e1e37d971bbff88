#pragma once
// The parts of the program's life (Program.h) that the Qt program
// (Program.cpp) and the Windows one (Program_win32.cpp) share.

#include <string>

namespace testbench {

class TRunController;

// The program's name: argv[0] after the last of Separators ("rbtest" when
// there is no argv[0]).
std::string ProgramName(const char* Argv0, const char* Separators);

// "<Program>: cannot open the window: <Why>" on stderr, at once.
void SayCannotOpenWindow(const std::string& Program, const std::string& Why);

// Step 2: the queue module's start-up, the SSE2 check by HasSSE2 and the
// calibration. False when it failed: then the two lines that say so are on
// stderr and in the "Application Error" box, and the program ends with exit
// code 1 before any window exists.
bool StartQueueModule(const std::string& Program, bool (*HasSSE2)());

// Step 5, the end, with the event loop's exit code. A test still running is
// not waited for: the process ends at once with Code, and its threads with
// it. Otherwise Code is returned.
int EndProgram(const TRunController& Controller, int Code);

}  // namespace testbench
