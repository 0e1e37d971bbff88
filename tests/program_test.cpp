// The program's start-up and end: the order of the start-up steps, the
// processor without SSE2, a machine without a display.
#include <gtest/gtest.h>

#include "RingBuffer/Version.h"

#include <QApplication>
#include <QTimer>
#include <array>
#include <cstdio>
#include <string>

#include "RingBuffer/RingBuffer.h"
#include "platform/ErrorBox.h"
#include "testbench/Program.h"
#include "testbench/TestState.h"
#include "testbench/SpinEdit.h"
#include "testbench/rbForm.h"

#include <QPushButton>
#include <cstdlib>

namespace {

// Runs the program inside the test process as if started with no arguments: Argc counts the name
// alone, and Argv ends in a null pointer as main's does.
int RunRbtest(const testbench::TProgramOptions& Options) {
    static char Name[] = "rbtest";
    char* Argv[] = {Name, nullptr};
    int Argc = 1;
    return testbench::RunProgram(Argc, Argv, Options);
}

// Output and exit code of a shell command.
std::pair<std::string, int> Shell(const std::string& Command) {
    std::string Out;
    // popen's pipe carries standard output only, so 2>&1 folds the error messages into the same
    // text.
    FILE* P = popen((Command + " 2>&1").c_str(), "r");
    std::array<char, 256> Buffer{};
    while (std::fgets(Buffer.data(), Buffer.size(), P) != nullptr) Out += Buffer.data();
    // The loop above has read to the end of the output, so the command cannot be stuck on a full
    // pipe while pclose waits for it.
    const int Status = pclose(P);
    // pclose gives a wait status, not an exit code; -1 stands for an end other than a normal exit.
    return {Out, WIFEXITED(Status) ? WEXITSTATUS(Status) : -1};
}

TEST(Startup, CalibrationAndFrequencyComeBeforeTheWindow) {
    // Both values outlive a test in this process, so they are zeroed first; non-zero values in the
    // callback then come from this start-up.
    ringbuffer::SpinTimeout.store(0);
    testbench::Frequency = 0;
    bool Seen = false;
    testbench::TProgramOptions Options;
    Options.OnWindowCreated = [&](testbench::TrbForm& Form) {
        Seen = true;
        EXPECT_NE(ringbuffer::SpinTimeout.load(), 0u);
        EXPECT_EQ(testbench::Frequency, 1'000'000'000);
        EXPECT_EQ(testbench::rbForm, &Form);
        // The zero timer fires only once the event loop runs, so the window closes after this
        // callback has returned.
        QTimer::singleShot(0, &Form, [&Form] { Form.close(); });
    };
    EXPECT_EQ(RunRbtest(Options), 0) << "closing the window ends the program with exit code 0";
    // The checks in the callback count for nothing if it is not called, hence the flag.
    EXPECT_TRUE(Seen);
}

TEST(Startup, AProcessorWithoutSse2EndsStartUpWithExitCode1) {
    testbench::Frequency = 0;
    ringbuffer::SpinTimeout.store(0);
    std::string Caption, Text;
    // The replacement box records its text instead of showing it. It holds references to this
    // test's locals, so it must be taken out again before they go out of scope.
    platform::SetErrorBox([&](const std::string& C, const std::string& T) {
        Caption = C;
        Text = T;
    });
    bool WindowCreated = false;
    testbench::TProgramOptions Options;
    Options.HasSSE2 = [] { return false; };
    Options.OnWindowCreated = [&](testbench::TrbForm& Form) {
        WindowCreated = true;
        Form.close();
    };
    testing::internal::CaptureStderr();
    const int Code = RunRbtest(Options);
    const std::string Err = testing::internal::GetCapturedStderr();
    platform::SetErrorBox(nullptr);

    EXPECT_EQ(Code, 1);
    EXPECT_FALSE(WindowCreated);
    EXPECT_EQ(ringbuffer::SpinTimeout.load(), 0u) << "no calibration runs";
    EXPECT_EQ(testbench::Frequency, 0) << "start-up ends before the frequency is read";
    EXPECT_EQ(Caption, "Application Error");
    const size_t Break = Text.find('\n');
    // Fatal, because without a line break Break + 1 would wrap to 0 and Second would be the whole
    // text.
    ASSERT_NE(Break, std::string::npos);
    const std::string First = Text.substr(0, Break), Second = Text.substr(Break + 1);
    // Only the start and the closing full stop of the first line are compared; what stands after
    // "at " is left open.
    EXPECT_EQ(First.rfind("Exception Exception in module rbtest at ", 0), 0u) << First;
    EXPECT_EQ(First.back(), '.');
    EXPECT_EQ(Second, "Error: CPU doesn't support SSE2.");
    EXPECT_EQ(Err, First + "\n" + Second + "\n");
}

// Closing the window while a long test runs ends the program at once with
// exit code 0; nothing waits for the threads. Runs in a child process.
TEST(ProgramEnd, ClosingTheWindowDuringARunExitsAtOnceWithCode0) {
    // The threadsafe style starts the test binary afresh for the child instead of going on from a
    // bare fork, which would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child passes only if it exits with 0 from inside RunRbtest. If that call returns, the
    // child exits with 3 or 4, and both fail the test.
    EXPECT_EXIT(
        {
            testbench::TProgramOptions Options;
            Options.OnWindowCreated = [](testbench::TrbForm& Form) {
                // Two writers with 100,000,000 links each keep the run going well past the 50 ms
                // after which the window is closed.
                Form.seWritersCount->SetValue(2);
                Form.seLinksPerWriter->SetValue(100000000);
                QTimer::singleShot(0, &Form, [&Form] {
                    Form.btnStartTest->click();
                    QTimer::singleShot(50, &Form, [&Form] { Form.close(); });
                });
            };
            const int Code = RunRbtest(Options);
            std::exit(Code == 0 ? 3 : 4);  // returning means it waited for the run
        },
        testing::ExitedWithCode(0), "");
}

TEST(Startup, WithoutADisplayTheProgramSaysSoAndFails) {
    // The first case names no display at all; the second names one, :97, on which no server may be
    // running.
    for (const std::string Env : {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
                                  "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97"}) {
        const auto [Out, Code] = Shell(Env + " " + RBTEST_PATH);
        SCOPED_TRACE(Env);
        EXPECT_NE(Code, 0);
        EXPECT_NE(Code, -1) << "ended by a signal";
        EXPECT_EQ(Out.rfind("rbtest: cannot open the window: ", 0), 0u) << Out;
        // Exactly one line break: the message is a single line with no further output around it.
        EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 1) << Out;
    }
}

// The platform the user chose counts: one that needs no display starts
// without one (the window is then ended from outside by timeout, exit code
// 124; not starting is exit code 2 at once). "--help" prints the usage.
struct DisplayCase {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* Name;
    const char* Env;   // besides no DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM
    // Pasted into a shell command, so shell quoting applies. In StrayWords, printf turns \n into a
    // real line break inside the word, and the expected message shows it as a backslash and an n
    // again.
    const char* Args;
    int Code;
    const char* Begins;  // the output's beginning
};
void PrintTo(const DisplayCase& C, std::ostream* Os) { *Os << C.Name; }

class PlatformChoice : public testing::TestWithParam<DisplayCase> {};

TEST_P(PlatformChoice, DecidesWhetherADisplayIsNeeded) {
    const DisplayCase& C = GetParam();
    // env drops the three variables first and then applies C.Env, so a case can set
    // QT_QPA_PLATFORM anew.
    const auto [Out, Code] = Shell(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + C.Env +
                                   " timeout -s TERM 5 " + RBTEST_PATH + " " + C.Args);
    EXPECT_EQ(Code, C.Code) << Out;
    EXPECT_EQ(Out.rfind(C.Begins, 0), 0u) << Out;
}

// OptionOverEnvironment sets offscreen in the environment and xcb as option: exit code 2 shows
// that the option wins. The single quotes in FallbackList keep the shell from ending the command
// at the semicolon.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformChoice,
    testing::Values(DisplayCase{"PlatformOption", "", "-platform offscreen", 124, ""},
                    DisplayCase{"DoubleDashPlatformOption", "", "--platform offscreen:fontengine=freetype", 124, ""},
                    DisplayCase{"Environment", "QT_QPA_PLATFORM=offscreen", "", 124, ""},
                    DisplayCase{"OptionOverEnvironment", "QT_QPA_PLATFORM=offscreen", "-platform xcb", 2,
                                "rbtest: cannot open the window: no display"},
                    DisplayCase{"FallbackList", "QT_QPA_PLATFORM='wayland;offscreen'", "", 124, ""},
                    DisplayCase{"Help", "", "--help", 0, "Usage: rbtest [QT-OPTION]...\n"},
                    DisplayCase{"HelpAfterQtOptions", "", "-platform xcb -h", 0, "Usage: rbtest"},
                    DisplayCase{"Version", "", "--version", 0, "rbtest " RINGBUFFER_VERSION "\n"},
                    DisplayCase{"VersionAfterQtOptions", "", "-platform xcb --version", 0, "rbtest " RINGBUFFER_VERSION "\n"},
                    // What Qt does not take is refused before the window opens.
                    DisplayCase{"UnknownOption", "", "-platform offscreen --frobnicate", 2,
                                "rbtest: unknown option or stray argument: --frobnicate (see rbtest --help)\n"},
                    DisplayCase{"StrayWords", "QT_QPA_PLATFORM=offscreen", "one \"$(printf 'tw\\no')\"", 2,
                                "rbtest: unknown options or stray arguments: one tw\\no (see rbtest --help)\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
