// The window of the Windows build (the system's own controls): start-up
// failure, layout, tab order, the spin edits' value rules through their
// controls, the log, errors escaping a handler, and the window's end (WM_QUIT
// only from the user's close, no subclass left behind). Needs a desktop: under
// Wine it runs in the X server of scripts/test_window_wine.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RingBuffer/RingBuffer.h"
#include "platform/ErrorBox.h"
#include "platform/Text.h"
#include "testbench/Program.h"
#include "testbench/TestState.h"
#include "testbench/TestThreads.h"
#include "testbench/rbForm_win32.h"

#include <commctrl.h>
#undef PostMessage  // windows.h's name for PostMessageA/W; the test posts through platform::PostMessage

using testbench::TrbForm;
using testbench::TSpinEdit;

namespace {

// Handles the thread's messages until Done() holds or about ten seconds pass.
bool PumpUntil(const std::function<bool()>& Done) {
    for (int I = 0; I < 10000; ++I) {
        MSG M;
        while (::PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&M);
            ::DispatchMessageW(&M);
        }
        if (Done()) return true;
        ::Sleep(1);
    }
    return false;
}

std::wstring TextOf(HWND W) {
    wchar_t Buffer[256] = L"";
    ::GetWindowTextW(W, Buffer, 256);
    return Buffer;
}

RECT ClientRectOf(HWND Parent, HWND W) {
    RECT R;
    ::GetWindowRect(W, &R);
    ::MapWindowPoints(HWND_DESKTOP, Parent, reinterpret_cast<POINT*>(&R), 2);
    return R;
}

std::vector<std::string> LogLines(const TrbForm& F) {
    std::vector<std::string> Lines;
    const int N = static_cast<int>(::SendMessageW(F.ListLog, LB_GETCOUNT, 0, 0));
    for (int I = 0; I < N; ++I) {
        wchar_t Buffer[512] = L"";
        ::SendMessageW(F.ListLog, LB_GETTEXT, I, reinterpret_cast<LPARAM>(Buffer));
        Lines.emplace_back(Buffer, Buffer + ::wcslen(Buffer));
    }
    return Lines;
}

class WindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ringbuffer::SpinTimeout.load() == 0) ringbuffer::StartupRingBufferModule();
        testbench::Frequency = 1'000'000'000;
        const INITCOMMONCONTROLSEX Controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
        ::InitCommonControlsEx(&Controls);
    }
    void SetUp() override {
        testbench::TestNumber = 0;
        Form = std::make_unique<TrbForm>();
        Form->Show();
    }
    void TearDown() override {
        Form.reset();
        platform::SetErrorBox(nullptr);
    }
    std::unique_ptr<TrbForm> Form;
};

}  // namespace

TEST(Startup, AProcessorWithoutSse2EndsStartUpWithTheBoxAndExitCode1) {
    testbench::Frequency = 0;
    ringbuffer::SpinTimeout.store(0);
    std::string Caption, Text;
    platform::SetErrorBox([&](const std::string& C, const std::string& T) {
        Caption = C;
        Text = T;
    });
    bool WindowCreated = false;
    testbench::TProgramOptions Options;
    Options.HasSSE2 = [] { return false; };
    Options.OnWindowCreated = [&](TrbForm&) { WindowCreated = true; };
    static char Name[] = "C:\\Programs\\rbtest.exe";
    char* Argv[] = {Name, nullptr};
    int Argc = 1;
    const int Code = testbench::RunProgram(Argc, Argv, Options);
    platform::SetErrorBox(nullptr);

    EXPECT_EQ(Code, 1);
    EXPECT_FALSE(WindowCreated);
    EXPECT_EQ(ringbuffer::SpinTimeout.load(), 0u) << "no calibration runs";
    EXPECT_EQ(testbench::Frequency, 0) << "start-up ends before the frequency is read";
    EXPECT_EQ(Caption, "Application Error");
    const size_t Break = Text.find('\n');
    ASSERT_NE(Break, std::string::npos);
    const std::string First = Text.substr(0, Break), Second = Text.substr(Break + 1);
    EXPECT_EQ(First.rfind("Exception Exception in module rbtest.exe at ", 0), 0u) << First;
    EXPECT_EQ(First.back(), '.');
    EXPECT_EQ(Second, "Error: CPU doesn't support SSE2.");
}

TEST_F(WindowTest, TheWindowHasItsCaptionFrameIconAndClientArea) {
    const HWND W = Form->Window();
    EXPECT_EQ(TextOf(W), L"Ring Buffer Queue Test");
    RECT Client;
    ::GetClientRect(W, &Client);
    EXPECT_EQ(Client.right, 613);
    EXPECT_EQ(Client.bottom, 348);
    const LONG_PTR Style = ::GetWindowLongPtrW(W, GWL_STYLE);
    EXPECT_TRUE(Style & WS_SYSMENU);
    EXPECT_EQ(Style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0) << "fixed size, no minimise or maximise box";
    EXPECT_NE(::GetClassLongPtrW(W, GCLP_HICON), 0) << "the icon resource MAINICON";
    RECT Frame;
    ::GetWindowRect(W, &Frame);
    EXPECT_LE(std::abs((Frame.left + Frame.right) / 2 - ::GetSystemMetrics(SM_CXSCREEN) / 2), 1) << "centred";
    EXPECT_LE(std::abs((Frame.top + Frame.bottom) / 2 - ::GetSystemMetrics(SM_CYSCREEN) / 2), 1) << "centred";
    EXPECT_TRUE(::IsWindowEnabled(Form->btnStartTest));
    EXPECT_EQ(::SendMessageW(Form->ListLog, LB_GETCOUNT, 0, 0), 0);
}

TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThem) {
    struct Case {
        const char* Name;
        HWND Control;
        RECT Place;  // right -1: the width of the caption
        const wchar_t* Text;
    };
    const auto Spin = [](const TSpinEdit& S) { return S.Edit; };
    const Case Cases[] = {
        {"btnStartTest", Form->btnStartTest, {8, 8, 97, 33}, L"Start Test"},
        {"Label2", Form->Label2, {8, 37, -1, 50}, L"Writers"},
        {"seWritersCount", Spin(Form->seWritersCount), {8, 56, 97, 78}, L"4"},
        {"LabelWriters", Form->LabelWriters, {8, 85, -1, 98}, L"Readers"},
        {"seReadersCount", Spin(Form->seReadersCount), {8, 104, 97, 126}, L"1"},
        {"Labelrbl", Form->Labelrbl, {8, 132, -1, 145}, L"Ring Buffer Length"},
        {"seRingBufferLength", Spin(Form->seRingBufferLength), {8, 152, 97, 174}, L"1000"},
        {"Label1", Form->Label1, {8, 180, -1, 193}, L"Links per writer"},
        {"seLinksPerWriter", Spin(Form->seLinksPerWriter), {8, 199, 97, 221}, L"1000000"},
        {"LabelBatch", Form->LabelBatch, {8, 227, -1, 240}, L"Batch"},
        {"seBatch", Spin(Form->seBatch), {8, 246, 97, 268}, L"1"},
        {"btnClear", Form->btnClear, {8, 315, 97, 340}, L"Clear Log"},
        {"ListLog", Form->ListLog, {112, 8, 617, 356}, L""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_NE(C.Control, nullptr);
        EXPECT_TRUE(::IsWindowVisible(C.Control));
        EXPECT_TRUE(::IsWindowEnabled(C.Control));
        EXPECT_EQ(TextOf(C.Control), C.Text);
        RECT R = ClientRectOf(Form->Window(), C.Control);
        for (const TSpinEdit* S : {&Form->seWritersCount, &Form->seReadersCount, &Form->seRingBufferLength,
                                   &Form->seLinksPerWriter, &Form->seBatch})
            if (S->Edit == C.Control) {  // the edit and its up-down together
                const RECT U = ClientRectOf(Form->Window(), S->UpDown);
                ::UnionRect(&R, &R, &U);
            }
        EXPECT_EQ(R.left, C.Place.left);
        EXPECT_EQ(R.top, C.Place.top);
        if (C.Place.right != -1) {
            EXPECT_EQ(R.right, C.Place.right);
        }
        EXPECT_EQ(R.bottom, C.Place.bottom);
    }
}

TEST_F(WindowTest, TabFollowsTheTabOrder) {
    const HWND Order[] = {Form->btnStartTest,           Form->seWritersCount.Edit,   Form->ListLog,
                          Form->seLinksPerWriter.Edit, Form->seRingBufferLength.Edit, Form->seReadersCount.Edit,
                          Form->seBatch.Edit,           Form->btnClear,               Form->btnStartTest};
    ::SetFocus(Order[0]);
    for (size_t I = 1; I < std::size(Order); ++I) {
        MSG Tab{::GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
        EXPECT_TRUE(Form->PreTranslate(Tab));
        EXPECT_EQ(::GetFocus(), Order[I]) << "step " << I;
    }
    // An edit entered by Tab has its whole text selected.
    ::SetFocus(Form->btnStartTest);
    MSG Tab{Form->btnStartTest, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    Form->PreTranslate(Tab);
    DWORD From = 1, To = 0;
    ::SendMessageW(Form->seWritersCount.Edit, EM_GETSEL, reinterpret_cast<WPARAM>(&From), reinterpret_cast<LPARAM>(&To));
    EXPECT_EQ(From, 0u);
    EXPECT_EQ(To, 1u);
}

// The value rules of SpinEditRules.h through the controls: arrow keys step and
// clamp, the wheel does not step, leaving clamps a number outside the limits
// and keeps any other text, refused keys leave the text as it was.
TEST_F(WindowTest, SpinEditsKeepTheirValueRules) {
    struct Case {
        const char* What;
        TSpinEdit TrbForm::*Spin;
        const wchar_t* Before;
        std::function<void(HWND Edit)> Act;
        const wchar_t* After;
    };
    const auto Key = [](WPARAM K) { return [K](HWND E) { ::SendMessageW(E, WM_KEYDOWN, K, 1); }; };
    const auto Char = [](wchar_t C) { return [C](HWND E) { ::SendMessageW(E, WM_CHAR, C, 1); }; };
    const auto Wheel = [](HWND E) { ::SendMessageW(E, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0); };
    const auto Leave = [this](HWND E) {
        ::SetFocus(E);
        ::SetFocus(Form->btnStartTest);
    };
    const Case Cases[] = {
        {"Up steps", &TrbForm::seWritersCount, L"4", Key(VK_UP), L"5"},
        {"Down steps", &TrbForm::seReadersCount, L"3", Key(VK_DOWN), L"2"},
        {"Up at the top stays", &TrbForm::seWritersCount, L"128", Key(VK_UP), L"128"},
        {"Down at the bottom stays", &TrbForm::seReadersCount, L"1", Key(VK_DOWN), L"1"},
        {"Up at 100000000 stays", &TrbForm::seLinksPerWriter, L"100000000", Key(VK_UP), L"100000000"},
        {"Up from a number beyond the top clamps", &TrbForm::seWritersCount, L"500", Key(VK_UP), L"128"},
        {"Up from no number starts at 1", &TrbForm::seRingBufferLength, L"abc", Key(VK_UP), L"2"},
        {"Page Up does not step", &TrbForm::seWritersCount, L"4", Key(VK_PRIOR), L"4"},
        {"the wheel does not step", &TrbForm::seWritersCount, L"4", Wheel, L"4"},
        {"leaving clamps to the top", &TrbForm::seWritersCount, L"500", Leave, L"128"},
        {"leaving clamps to the bottom", &TrbForm::seReadersCount, L"-3", Leave, L"1"},
        {"leaving keeps a text that is no number", &TrbForm::seLinksPerWriter, L"12a", Leave, L"12a"},
        {"a letter is refused", &TrbForm::seWritersCount, L"4", Char(L'x'), L"4"},
        {"Enter is refused", &TrbForm::seWritersCount, L"4", Char(L'\r'), L"4"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        const TSpinEdit& S = (*Form).*C.Spin;
        ::SetWindowTextW(S.Edit, C.Before);
        ::SendMessageW(S.Edit, EM_SETSEL, 0, 0);  // the caret at the start
        C.Act(S.Edit);
        EXPECT_EQ(TextOf(S.Edit), C.After);
    }
    // A digit is taken, and so is a sign; the text reads through the rules.
    ::SetWindowTextW(Form->seWritersCount.Edit, L"");
    for (const wchar_t C : {L'-', L'1', L'2'}) ::SendMessageW(Form->seWritersCount.Edit, WM_CHAR, C, 1);
    EXPECT_EQ(TextOf(Form->seWritersCount.Edit), L"-12");
    EXPECT_EQ(Form->seWritersCount.Value(), -12) << "reading never clamps";
    ::SetWindowTextW(Form->seWritersCount.Edit, L"$10");
    EXPECT_EQ(Form->seWritersCount.Value(), 16);
    ::SetWindowTextW(Form->seWritersCount.Edit, L"99999999999");
    EXPECT_EQ(Form->seWritersCount.Value(), 1) << "too large for 32 bits: MinValue";
}

TEST_F(WindowTest, LogAddsSelectedLinesAndClearLogEmptiesItAndTheTestNumber) {
    Form->Log("first");
    Form->Log("");
    EXPECT_EQ(LogLines(*Form), (std::vector<std::string>{"first", ""}));
    EXPECT_EQ(::SendMessageW(Form->ListLog, LB_GETCURSEL, 0, 0), 1) << "the new line is selected";
    testbench::TestNumber = 2;
    // Return on the focused "Clear Log" clicks it.
    ::SetFocus(Form->btnClear);
    MSG Return{Form->btnClear, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_TRUE(Form->PreTranslate(Return));
    EXPECT_EQ(::SendMessageW(Form->ListLog, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(testbench::TestNumber, 0u);
}

// The threads' results come as the system's posted messages; a reader result
// whose message and record disagree shows the handler's error in the box,
// with the application's title, and the window stays.
TEST_F(WindowTest, AnErrorEscapingAMessageHandlerReachesTheBox) {
    std::vector<std::string> Boxes;
    platform::SetErrorBox([&](const std::string& Caption, const std::string& Text) { Boxes.push_back(Caption + "|" + Text); });
    auto* Forged = new testbench::TThreadResult{0, 1, 0, 0, 0};
    ASSERT_TRUE(platform::PostMessage(Form->Handle(), testbench::WM_READER_DONE, 2, reinterpret_cast<intptr_t>(Forged)));
    EXPECT_TRUE(PumpUntil([&] { return !Boxes.empty(); }));
    wchar_t Path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, Path, MAX_PATH);
    const std::string Title = platform::ApplicationTitle(std::string(Path, Path + ::wcslen(Path)));
    EXPECT_EQ(Boxes, std::vector<std::string>{Title + "|Error: Therad and Message Index not EQU."});
    EXPECT_TRUE(::IsWindow(Form->Window()));
    delete Forged;  // the handler stopped before it took the record
}

// One run from a click on "Start Test", its results handled as posted
// messages, to "Test stoped!" and the button enabled again.
TEST_F(WindowTest, StartTestRunsAWholeTest) {
    Form->seWritersCount.SetValue(2);
    Form->seReadersCount.SetValue(2);
    Form->seLinksPerWriter.SetValue(500);
    ::SendMessageW(Form->btnStartTest, BM_CLICK, 0, 0);
    EXPECT_FALSE(::IsWindowEnabled(Form->btnStartTest));
    ASSERT_TRUE(PumpUntil([&] {
        const auto L = LogLines(*Form);
        return ::IsWindowEnabled(Form->btnStartTest) &&
               std::find(L.begin(), L.end(), "All writers sent 1,000 msg;") != L.end();
    }));
    const auto L = LogLines(*Form);
    EXPECT_EQ(std::vector<std::string>(L.begin(), L.begin() + 6),
              (std::vector<std::string>{"", "Starting test number: 1", "Creating ring buffer 1,000 links depth...",
                                        "Creating 2 writers...", "Creating 2 readers...",
                                        "Starting test with 500 links per writer..."}));
    EXPECT_NE(std::find(L.begin(), L.end(), "All readers red 1,000 msg;"), L.end());
    EXPECT_NE(std::find(L.begin(), L.end(), "Test stoped!"), L.end());
    EXPECT_EQ(L.size(), 6u + 4u + 4u);
    EXPECT_EQ(Form->Controller().ThreadsHeld(), 0);
}

// Destroying the window object is not the user's close: it posts no WM_QUIT,
// which would end the thread's next message loop or message box at once.
// The close box is: its WM_QUIT ends the program's loop.
TEST_F(WindowTest, OnlyTheUsersCloseEndsTheMessageLoop) {
    MSG M;
    while (::PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE)) {
    }
    Form.reset();
    EXPECT_FALSE(::PeekMessageW(&M, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the destructor posted WM_QUIT";
    Form = std::make_unique<TrbForm>();
    Form->Show();
    const HWND Window = Form->Window();
    ::SendMessageW(Window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(Window));
    EXPECT_TRUE(::PeekMessageW(&M, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the close box posted no WM_QUIT";
}

// Whether each window that got its WM_NCDESTROY still had subclasses of the
// common controls after it (their property, which goes with the last one).
std::vector<std::pair<HWND, bool>> SubclassedAfterNcDestroy;
LRESULT CALLBACK AfterCall(int Code, WPARAM WParam, LPARAM LParam) {
    const auto* Call = reinterpret_cast<const CWPRETSTRUCT*>(LParam);
    if (Code == HC_ACTION && Call->message == WM_NCDESTROY)
        SubclassedAfterNcDestroy.emplace_back(Call->hwnd, ::GetPropW(Call->hwnd, L"CC32SubclassInfo") != nullptr);
    return ::CallNextHookEx(nullptr, Code, WParam, LParam);
}

// The spin edits' controls lose their subclasses with their last message:
// none outlives its control.
TEST_F(WindowTest, SpinEditsLoseTheirSubclassesWithTheirControls) {
    std::vector<HWND> Controls;
    for (const TSpinEdit* S : {&Form->seWritersCount, &Form->seReadersCount, &Form->seRingBufferLength,
                               &Form->seLinksPerWriter, &Form->seBatch}) {
        Controls.push_back(S->Edit);
        Controls.push_back(S->UpDown);
    }
    SubclassedAfterNcDestroy.clear();
    const HHOOK Hook = ::SetWindowsHookExW(WH_CALLWNDPROCRET, AfterCall, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(Hook, nullptr);
    Form.reset();
    ::UnhookWindowsHookEx(Hook);
    for (const HWND C : Controls) {
        const auto Seen = std::find_if(SubclassedAfterNcDestroy.begin(), SubclassedAfterNcDestroy.end(),
                                       [C](const auto& E) { return E.first == C; });
        ASSERT_NE(Seen, SubclassedAfterNcDestroy.end());
        EXPECT_FALSE(Seen->second) << "a subclass outlived its control";
    }
}

// A thread that posts after the window is gone is refused, and keeps its record.
TEST_F(WindowTest, APostAfterTheWindowIsGoneIsRefused) {
    const platform::HWND Handle = Form->Handle();
    Form.reset();
    EXPECT_FALSE(platform::PostMessage(Handle, testbench::WM_WRITER_DONE, 1, 0));
}
