/*
 * Turns the form's button clicks into a log reset or a controller run.
 */
#include "testbench/rbFormBase.h"

#include <memory>

#include "testbench/FormLayout.h"
#include "testbench/TestState.h"

namespace testbench {

// FHandle must stay declared before FController, which is constructed from it.
TrbFormBase::TrbFormBase() : FHandle(std::make_shared<platform::TMessageQueue>()), FController(*this, FHandle) {}

void TrbFormBase::btnClearClick() {
    ClearLogList();
    TestNumber = 0;
}

void TrbFormBase::btnStartTestClick() {
    TRunSettings Settings;
    // Field is a pointer to member, choosing where each value lands.
    for (size_t I = 0; I < form::SettingCount; ++I) Settings.*form::Settings[I].Field = SettingValue(I);
    FController.btnStartTestClick(Settings);
}

}  // namespace testbench
