#pragma once
// TrbFormBase: what both views of the test window have in common (rbForm.h on
// Qt Widgets, rbForm_win32.h on the system's own controls): the run behind
// the window, the handle that the test threads post to, and the handlers of
// "Start Test" and "Clear Log". Each view makes its controls from the one
// description of the form (FormLayout.h).
//
// Everything here runs on the window's (the main) thread; the test threads
// reach the window only by posting to Handle().

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Messages.h"
#include "testbench/FormLayout.h"
#include "testbench/RunController.h"

namespace testbench {

class TrbFormBase : public IRunView {
public:
    TrbFormBase(const TrbFormBase&) = delete;
    TrbFormBase& operator=(const TrbFormBase&) = delete;

    // Appends S as the last line of the log and selects it (which scrolls it
    // into view). Every call adds one line, the empty string included.
    void Log(const std::string& S) override = 0;

    // "Clear Log": empties the log and sets TestNumber to 0.
    void btnClearClick();

    // "Start Test": runs a test with the settings of the form (see
    // TRunController), each read from its spin edit.
    void btnStartTestClick();

    // The run behind the window.
    TRunController& Controller() { return FController; }

    // The handle that the test threads post their results to. Valid for as
    // long as anyone holds it; posts are refused once the window is gone.
    const platform::HWND& Handle() const { return FHandle; }

protected:
    TrbFormBase();
    ~TrbFormBase() = default;

    // The value of the spin edit of form::Settings[Index], read by its rules.
    virtual int32_t SettingValue(size_t Index) const = 0;
    // Empties the log list.
    virtual void ClearLogList() = 0;

    platform::HWND FHandle;
    TRunController FController;
};

// Sets a view's named controls of the settings (seWritersCount, Label2, ...)
// to theirs among its SpinEdits and Labels, which are in the order of
// form::Settings.
template <class TForm>
void NameSettingControls(TForm& F) {
    using form::SettingIndex;
    F.seWritersCount = F.SpinEdits[SettingIndex(&TRunSettings::WritersCount)];
    F.seReadersCount = F.SpinEdits[SettingIndex(&TRunSettings::ReadersCount)];
    F.seRingBufferLength = F.SpinEdits[SettingIndex(&TRunSettings::RingBufferLength)];
    F.seLinksPerWriter = F.SpinEdits[SettingIndex(&TRunSettings::LinksPerWriter)];
    F.Label2 = F.Labels[SettingIndex(&TRunSettings::WritersCount)];
    F.LabelWriters = F.Labels[SettingIndex(&TRunSettings::ReadersCount)];
    F.Labelrbl = F.Labels[SettingIndex(&TRunSettings::RingBufferLength)];
    F.Label1 = F.Labels[SettingIndex(&TRunSettings::LinksPerWriter)];
    F.seBatch = F.SpinEdits[SettingIndex(&TRunSettings::Batch)];
    F.LabelBatch = F.Labels[SettingIndex(&TRunSettings::Batch)];
}

}  // namespace testbench
