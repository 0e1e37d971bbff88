#pragma once
// TrbForm: the test bench's one window. Four settings, "Start Test",
// "Clear Log" and the log list; laid out in pixels for 96 dots per inch.
//
// Controls are public members, as the window's handlers and its tests use
// them. Everything here runs on the window's (the main) thread; the test
// threads reach the window only by posting to Handle().

#include <QWidget>
#include <string>

#include "platform/Messages.h"
#include "testbench/RunController.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace platform {
class TMessagePump;
}

namespace testbench {

class TSpinEdit;

class TrbForm : public QWidget, public IRunView {
public:
    explicit TrbForm(QWidget* Parent = nullptr);
    ~TrbForm() override;

    // Appends S as the last line of the log and selects it (which scrolls it
    // into view). Every call adds one line, the empty string included.
    void Log(const std::string& S) override;

    // "Clear Log": empties the log and sets TestNumber to 0.
    void btnClearClick();

    // "Start Test": runs a test with the four settings (see TRunController).
    void btnStartTestClick();

    void EnableStartTest(bool Enabled) override;

    // The run behind the window.
    TRunController& Controller() { return FController; }

    // The handle that the test threads post their results to. Valid for as
    // long as anyone holds it; posts are refused once the window is gone.
    const platform::HWND& Handle() const { return FHandle; }

    // Controls, in declared order.
    QPushButton* btnStartTest;
    TSpinEdit* seWritersCount;
    QLabel* LabelWriters;
    QListWidget* ListLog;
    TSpinEdit* seLinksPerWriter;
    QLabel* Label1;
    TSpinEdit* seRingBufferLength;
    QLabel* Labelrbl;
    TSpinEdit* seReadersCount;
    QLabel* Label2;
    QPushButton* btnClear;

    // Client area, in pixels at 96 dots per inch.
    static constexpr int ClientWidth = 613;
    static constexpr int ClientHeight = 348;

protected:
    bool event(QEvent* Event) override;

private:
    // Handles one posted message on the window's thread.
    void Dispatch(const platform::TMessage& M);
    // Puts the whole frame in the middle of the screen.
    void CentreFrame();

    bool FFrameCentred = false;  // centred with the frame's real size

    platform::HWND FHandle;
    platform::TMessagePump* FPump;
    TRunController FController;
};

// The one window of the program; set when it is created at start-up.
extern TrbForm* rbForm;

}  // namespace testbench
