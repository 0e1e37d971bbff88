/*
 * Start-up and shutdown steps that do not depend on the window toolkit. Failures go to stderr as
 * short lines, and a failed queue start-up also goes to an error box. An exception from that
 * start-up is caught here and turned into a false result, so the caller decides the exit code. At
 * the end, whether the controller still has a run under way decides between a plain return and
 * ending the process on the spot.
 */
#include "testbench/ProgramStart.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "RingBuffer/RingBuffer.h"
#include "platform/ErrorBox.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "testbench/RunController.h"

namespace testbench {

namespace {

// The error's class as the start-up failure's first line names it.
std::string ClassName(std::exception_ptr Error) {
    // Handlers are tried from top to bottom, so the named classes must stay ahead of the
    // catch-all.
    try {
        std::rethrow_exception(Error);
    } catch (const platform::EAssertionFailed&) {
        return "EAssertionFailed";
    } catch (const platform::Exception&) {
        return "Exception";
    } catch (const std::bad_alloc&) {
        return "EOutOfMemory";
    } catch (...) {
        return "Exception";
    }
}

}  // namespace

std::string ProgramName(const char* Argv0, const char* Separators) {
    const std::string Path = Argv0 != nullptr ? Argv0 : "rbtest";
    // With no separator, find_last_of gives npos and adding 1 wraps to 0, which keeps the whole
    // string; "/usr/bin/rbtest" gives "rbtest".
    return Path.substr(Path.find_last_of(Separators) + 1);
}

void SayCannotOpenWindow(const std::string& Program, const std::string& Why) {
    std::fprintf(stderr, "%s: cannot open the window: %s\n", Program.c_str(), Why.c_str());
    std::fflush(stderr);
}

bool StartQueueModule(const std::string& Program, bool (*HasSSE2)()) {
    try {
        ringbuffer::StartupRingBufferModule(HasSSE2);
        return true;
    } catch (...) {
        // Held as a pointer so that the class name and the message can each be worked out from the
        // same exception.
        const std::exception_ptr Error = std::current_exception();
        char Address[32];
        std::snprintf(Address, sizeof Address, "%p", reinterpret_cast<void*>(&ringbuffer::StartupRingBufferModule));
        const std::string First = "Exception " + ClassName(Error) + " in module " + Program + " at " + Address + ".";
        const std::string Second = platform::ErrorBoxText(platform::ExceptionMessage(Error));
        std::fprintf(stderr, "%s\n%s\n", First.c_str(), Second.c_str());
        std::fflush(stderr);
        platform::ShowErrorBox("Application Error", First + "\n" + Second);
        return false;
    }
}

int EndProgram(const TRunController& Controller, int Code) {
    if (Controller.Running()) {
        // _Exit runs no destructors or atexit handlers and need not flush streams, so buffered
        // output is written out first.
        std::fflush(nullptr);
        std::_Exit(Code);
    }
    return Code;
}

}  // namespace testbench
