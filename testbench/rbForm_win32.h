#pragma once
// TrbForm on Windows: the test bench's one window made of the system's own
// controls (Win32 and the common controls), over the same TRunController as
// the Qt window. Four settings, "Start Test", "Clear Log" and the log list;
// laid out in pixels for 96 dots per inch.
//
// Everything here runs on the window's (the main) thread. The test threads
// reach the window only by posting to Handle(): every post becomes the
// system's PostMessage to the window, whose procedure hands WM_WRITER_DONE and
// WM_READER_DONE to the controller.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Messages.h"
#include "testbench/RunController.h"
#include "testbench/SpinEditRules.h"

// After the project's headers: windows.h defines WM_USER and PostMessage as
// macros.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace testbench {

// A spin edit: an edit control with an up-down control beside it, and the
// value rules of SpinEditRules.h. The up-down's own position is not used:
// every step is taken from the edit's text.
struct TSpinEdit {
    ::HWND Edit = nullptr;
    ::HWND UpDown = nullptr;
    TSpinRules Rules{1, 1};

    std::string Text() const;
    void SetText(const std::string& S) const;
    // The text read by the rules; never clamped.
    int32_t Value() const { return Rules.ValueOf(Text()); }
    // Clamped, written as plain decimal.
    void SetValue(int64_t V) const { SetText(Rules.TextOf(V)); }
};

class TrbForm : public IRunView {
public:
    // Creates the window with its controls, hidden, centred on the screen.
    // Throws when the system refuses the window.
    TrbForm();
    ~TrbForm();
    TrbForm(const TrbForm&) = delete;
    TrbForm& operator=(const TrbForm&) = delete;

    void Show();

    // Appends S as the last line of the log and selects it (which scrolls it
    // into view). Every call adds one line, the empty string included.
    void Log(const std::string& S) override;
    // "Clear Log": empties the log and sets TestNumber to 0.
    void btnClearClick();
    // "Start Test": runs a test with the four settings (see TRunController).
    void btnStartTestClick();
    void EnableStartTest(bool Enabled) override;

    TRunController& Controller() { return FController; }
    const platform::HWND& Handle() const { return FHandle; }
    ::HWND Window() const { return FWindow; }

    // Every line that Log adds is also written to File, one line each,
    // flushed at once (the test switch --log-to); nullptr for none.
    void SetLogFile(std::FILE* File) { FLogFile = File; }

    // The keyboard of the message loop, before a message is dispatched:
    // Return on a focused button clicks it; Tab and Shift+Tab move the focus
    // in the tab order. True when the message was used up.
    bool PreTranslate(MSG& M);

    // Controls, in declared order.
    ::HWND btnStartTest = nullptr;
    TSpinEdit seWritersCount;
    ::HWND LabelWriters = nullptr;
    ::HWND ListLog = nullptr;
    TSpinEdit seLinksPerWriter;
    ::HWND Label1 = nullptr;
    TSpinEdit seRingBufferLength;
    ::HWND Labelrbl = nullptr;
    TSpinEdit seReadersCount;
    ::HWND Label2 = nullptr;
    ::HWND btnClear = nullptr;

    static constexpr int ClientWidth = 613;
    static constexpr int ClientHeight = 348;

private:
    static LRESULT CALLBACK WindowProc(::HWND W, UINT Msg, WPARAM WParam, LPARAM LParam);
    LRESULT Handle(UINT Msg, WPARAM WParam, LPARAM LParam);
    void CreateControls();
    ::HWND MakeLabel(const char* Caption, int Left, int Top);
    void MakeSpinEdit(TSpinEdit& S, int Id, int32_t MinValue, int32_t MaxValue, int32_t Value, int Top);

    ::HWND FWindow = nullptr;
    ::HWND FLastFocus = nullptr;  // the control to focus again on activation
    bool FDestroying = false;     // the destructor destroys the window (not the user's close)
    HFONT FFont = nullptr;
    std::FILE* FLogFile = nullptr;
    platform::HWND FHandle;
    TRunController FController;
};

// The one window of the program; set when it is created at start-up.
extern TrbForm* rbForm;

}  // namespace testbench
