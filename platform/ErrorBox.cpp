// The error box's common part: the box that tests put in place, and the text
// of an error that escaped a handler. Showing the standard box, and finding
// the program file for its caption, are each platform's (ErrorBox_qt.cpp,
// ErrorBox_win32.cpp).
#include "platform/ErrorBox.h"

#include <utility>

#include "platform/Text.h"

namespace platform {

namespace {
TErrorBox& InstalledBox() {
    static TErrorBox Box;
    return Box;
}
}  // namespace

void SetErrorBox(TErrorBox Box) { InstalledBox() = std::move(Box); }

void ShowErrorBox(const std::string& Caption, const std::string& Text) {
    if (InstalledBox()) {
        InstalledBox()(Caption, Text);
        return;
    }
    detail::ShowStandardErrorBox(Caption, Text);
}

void ShowException(std::exception_ptr Error) {
    ShowErrorBox(ApplicationTitle(detail::ProgramPath()), ErrorBoxText(ExceptionMessage(Error)));
}

}  // namespace platform
