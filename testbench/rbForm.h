#pragma once
// TrbForm: the test bench's one window, on Qt Widgets. Four settings, "Start
// Test", "Clear Log" and the log list, made from the form's description
// (FormLayout.h); the run, the handle and the buttons' handlers are
// TrbFormBase's.
//
// Controls are public members, as the window's handlers and its tests use
// them. Everything here runs on the window's (the main) thread; the test
// threads reach the window only by posting to Handle().

#include <QWidget>
#include <array>
#include <string>

#include "testbench/FormLayout.h"
#include "testbench/rbFormBase.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace platform {
class TMessagePump;
}

namespace testbench {

class TSpinEdit;

class TrbForm : public QWidget, public TrbFormBase {
public:
    explicit TrbForm(QWidget* Parent = nullptr);
    ~TrbForm() override;

    void Log(const std::string& S) override;
    void EnableStartTest(bool Enabled) override;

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
    TSpinEdit* seBatch;
    QLabel* LabelBatch;
    QPushButton* btnClear;

    // Every setting's spin edit and label, in the order of form::Settings
    // (the named ones above are among them).
    std::array<TSpinEdit*, form::SettingCount> SpinEdits{};
    std::array<QLabel*, form::SettingCount> Labels{};

protected:
    bool event(QEvent* Event) override;

private:
    int32_t SettingValue(size_t Index) const override;
    void ClearLogList() override;
    // Handles one posted message on the window's thread.
    void Dispatch(const platform::TMessage& M);
    // Puts the whole frame in the middle of the screen.
    void CentreFrame();

    bool FFrameCentred = false;  // centred with the frame's real size

    platform::TMessagePump* FPump;
};

// The one window of the program; set when it is created at start-up.
extern TrbForm* rbForm;

}  // namespace testbench
