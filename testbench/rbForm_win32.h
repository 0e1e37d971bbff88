#pragma once
// TrbForm on Windows: the test bench's one window made of the system's own
// controls (Win32 and the common controls), over the same TrbFormBase as the
// Qt window. Four settings, "Start Test", "Clear Log" and the log list, made
// from the form's description (FormLayout.h).
//
// Everything here runs on the window's (the main) thread. The test threads
// reach the window only by posting to Handle(): every post becomes the
// system's PostMessage to the window, whose procedure hands WM_WRITER_DONE and
// WM_READER_DONE to the controller.

#include <cstdint>
#include <cstdio>
#include <string>

#include <array>

#include "testbench/FormLayout.h"
#include "testbench/SpinEditRules.h"
#include "testbench/rbFormBase.h"

// After the project's headers: windows.h defines WM_USER and PostMessage as
// macros.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace testbench {

// A spin edit: an edit control with an up-down control beside it, and the
// value rules of SpinEditRules.h. The up-down's own position is not used:
// every step is taken from the edit's text. It names its two controls: a
// copy names the same ones.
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

class TrbForm : public TrbFormBase {
public:
    // Creates the window with its controls, hidden, centred on the screen.
    // Throws when the system refuses the window.
    TrbForm();
    ~TrbForm();

    void Show();

    void Log(const std::string& S) override;
    void EnableStartTest(bool Enabled) override;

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
    TSpinEdit seBatch;
    ::HWND LabelBatch = nullptr;
    ::HWND btnClear = nullptr;

    // Every setting's spin edit and label, in the order of form::Settings
    // (the named ones above are among them).
    std::array<TSpinEdit, form::SettingCount> SpinEdits{};
    std::array<::HWND, form::SettingCount> Labels{};

private:
    // The window class's procedure: hands each message to its window's OnMessage.
    static LRESULT CALLBACK WindowProc(::HWND W, UINT Msg, WPARAM WParam, LPARAM LParam);
    LRESULT OnMessage(UINT Msg, WPARAM WParam, LPARAM LParam);
    int32_t SettingValue(size_t Index) const override;
    void ClearLogList() override;
    void CreateControls();
    ::HWND MakeLabel(const char* Caption, int Left, int Top);
    void MakeSpinEdit(TSpinEdit& S, int Id, const form::TControl& Setting);
    // The spin edit whose Part (its edit or its up-down control) is W;
    // nullptr for none.
    TSpinEdit* SpinEditWith(::HWND TSpinEdit::*Part, ::HWND W);

    ::HWND FWindow = nullptr;
    ::HWND FLastFocus = nullptr;  // the control to focus again on activation
    bool FDestroying = false;     // the destructor destroys the window (not the user's close)
    HFONT FFont = nullptr;
    std::FILE* FLogFile = nullptr;
};

// The one window of the program; set when it is created at start-up.
extern TrbForm* rbForm;

}  // namespace testbench
