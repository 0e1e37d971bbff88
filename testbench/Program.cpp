#include "testbench/Program.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RingBuffer/Version.h"
#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Text.h"
#include "testbench/ProgramStart.h"
#include "testbench/TestState.h"
#include "testbench/rbForm.h"

namespace testbench {

namespace {

// While the application object connects to the display, a failure of the
// window system ends the program with one clear line instead of Qt's abort.
// Qt's own messages of that moment are held back: when the connection fails,
// the fatal one follows and our line says it all.
std::string* ConnectingProgram = nullptr;
QtMessageHandler PreviousHandler = nullptr;

void ConnectingMessageHandler(QtMsgType Type, const QMessageLogContext&, const QString&) {
    if (Type == QtFatalMsg) {
        SayCannotOpenWindow(*ConnectingProgram, "no usable display");
        std::_Exit(2);
    }
}

// Whether the command line asks for the usage: "--help", "-help" or "-h"
// anywhere (Qt takes none of them).
bool AsksForHelp(int Argc, char** Argv) {
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        if (Arg == "--help" || Arg == "-help" || Arg == "-h") return true;
    }
    return false;
}

// Whether it asks for the version: "--version" anywhere.
bool AsksForVersion(int Argc, char** Argv) {
    for (int I = 1; I < Argc; ++I)
        if (std::string(Argv[I]) == "--version") return true;
    return false;
}

// The version, on standard output; 0, or 1 when it could not be written.
int PrintVersion(const std::string& Program) {
    std::printf("rbtest %s\n", RINGBUFFER_VERSION);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write standard output\n", Program.c_str());
        return 1;
    }
    return 0;
}

// The usage, on standard output; 0, or 1 when it could not be written.
int PrintUsage(const std::string& Program) {
    std::printf(
        "Usage: %s [QT-OPTION]...\n"
        "Opens the test window of the TkoRingBuffer queue: writer and reader threads (1 to 128 each)\n"
        "move values (\"links\", 1 to 100,000,000 per writer) through one queue of the chosen length\n"
        "(1 to 100,000,000), and the log shows each thread's figures, the totals and the common\n"
        "throughput. The program takes no options of its own besides this help and the version;\n"
        "any other word that the Qt toolkit does not take is refused.\n"
        "\n"
        "  -h, --help             print this help and exit\n"
        "      --version          print the version and exit\n"
        "\n"
        "The options of the Qt toolkit are accepted, among them:\n"
        "  -platform NAME         the platform plug-in: offscreen needs no display (the same as\n"
        "                         QT_QPA_PLATFORM=offscreen); xcb and wayland need DISPLAY or\n"
        "                         WAYLAND_DISPLAY\n"
        "  -display NAME          the X11 display (the xcb plug-in)\n"
        "  -style NAME            the widget style\n"
        "\n"
        "Exit status: 0 the window was closed (at once, also during a run); 1 start-up refused the\n"
        "processor (no SSE2), or this help could not be written; 2 there is no display, or an\n"
        "option or word is unknown.\n",
        Program.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write standard output\n", Program.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int RunProgram(int& Argc, char** Argv, const TProgramOptions& Options) {
    std::string Program = ProgramName(Argc > 0 ? Argv[0] : nullptr, "/");

    if (AsksForHelp(Argc, Argv)) return PrintUsage(Program);
    if (AsksForVersion(Argc, Argv)) return PrintVersion(Program);

    // 1. Platform start-up: the application object.
    if (const std::string Missing = platform::MissingDisplay(Argc, Argv); !Missing.empty()) {
        SayCannotOpenWindow(Program, Missing);
        return 2;
    }
    ConnectingProgram = &Program;
    PreviousHandler = qInstallMessageHandler(ConnectingMessageHandler);
    QApplication App(Argc, Argv);
    qInstallMessageHandler(PreviousHandler);
    ConnectingProgram = nullptr;
    // Qt has taken its own options out of the command line: what is left is
    // nobody's.
    if (Argc > 1) {
        std::string Rest;
        for (int I = 1; I < Argc; ++I) {
            if (I > 1) Rest += ' ';
            Rest += platform::PrintableText(Argv[I]);
        }
        std::fprintf(stderr, "%s: %s: %s (see %s --help)\n", Program.c_str(),
                     Argc > 2 ? "unknown options or stray arguments" : "unknown option or stray argument", Rest.c_str(),
                     Program.c_str());
        return 2;
    }
    App.setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));

    // 2. The queue module: SSE2 check and calibration.
    if (!StartQueueModule(Program, Options.HasSSE2)) return 1;

    // 3. The test bench module: the counter's frequency.
    platform::QueryPerformanceFrequency(Frequency);

    // 4. The window and the event loop.
    TrbForm Form;
    rbForm = &Form;
    if (Options.OnWindowCreated) Options.OnWindowCreated(Form);
    Form.show();
    const int Code = App.exec();

    // 5. The end. A test still running is not waited for: its threads end
    // with the process, and none of them touches the window again.
    return EndProgram(Form.Controller(), Code);
}

}  // namespace testbench
