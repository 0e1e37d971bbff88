// The program's life on Windows, from start-up to the end of the message loop;
// the same steps as with the Qt window (Program.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ErrorBox.h"
#include "testbench/Program.h"
#include "testbench/ProgramStart.h"
#include "testbench/TestState.h"
#include "testbench/rbForm_win32.h"

#include <commctrl.h>

namespace testbench {

namespace {

struct TCloseFile {
    void operator()(std::FILE* F) const { std::fclose(F); }
};

}  // namespace

int RunProgram(int& Argc, char** Argv, const TProgramOptions& Options) {
    const std::string Program = ProgramName(Argc > 0 ? Argv[0] : nullptr, "/\\");  // either separator

    // A switch for tests: "--log-to FILE" writes every line of the log to FILE
    // as well. The program takes nothing else from its command line.
    std::unique_ptr<std::FILE, TCloseFile> LogFile;
    if (Argc >= 3 && std::strcmp(Argv[1], "--log-to") == 0) {
        LogFile.reset(std::fopen(Argv[2], "w"));
        if (!LogFile) {
            platform::ShowErrorBox("Application Error", std::string("Cannot write the log to ") + Argv[2] + ".");
            return 1;
        }
    }

    // 1. Platform start-up: the common controls (version 6, by the manifest).
    const INITCOMMONCONTROLSEX Controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
    ::InitCommonControlsEx(&Controls);

    // 2. The queue module: SSE2 check and calibration. A failure ends the
    // program before any window exists: error box, exit code 1.
    if (!StartQueueModule(Program, Options.HasSSE2)) return 1;

    // 3. The test bench module: the counter's frequency.
    platform::QueryPerformanceFrequency(Frequency);

    // 4. The window and the message loop. Posted messages (the threads'
    // results) come out of GetMessage before input.
    // Without a desktop to show it on (Wine without a display) the window
    // cannot be made: one line on stderr and in a box, exit code 2.
    std::unique_ptr<TrbForm> Window;
    try {
        Window = std::make_unique<TrbForm>();
    } catch (const std::exception& E) {
        SayCannotOpenWindow(Program, E.what());
        platform::ShowErrorBox("Application Error", Program + ": cannot open the window: " + E.what() + ".");
        return 2;
    }
    TrbForm& Form = *Window;
    rbForm = &Form;
    Form.SetLogFile(LogFile.get());
    if (Options.OnWindowCreated) Options.OnWindowCreated(Form);
    Form.Show();
    MSG M;
    int Code = 0;
    for (;;) {
        const BOOL Got = ::GetMessageW(&M, nullptr, 0, 0);
        if (Got == 0) {
            Code = static_cast<int>(M.wParam);
            break;
        }
        if (Got == -1) break;
        if (Form.PreTranslate(M)) continue;
        ::TranslateMessage(&M);
        ::DispatchMessageW(&M);
    }

    // 5. The end. A test still running is not waited for: its threads end
    // with the process, and none of them touches the window again (their
    // posts are refused since the window was destroyed).
    return EndProgram(Form.Controller(), Code);
}

}  // namespace testbench
