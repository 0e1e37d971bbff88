#pragma once
// The error box, and the guard that shows an error escaping a handler in it.
//
// The box has a stop icon, one OK button and a caption. Tests put their own
// box in place (SetErrorBox) to see what a person would see. ErrorBox.cpp is
// the common part; each platform shows its standard box (ErrorBox_qt.cpp,
// ErrorBox_win32.cpp).

#include <exception>
#include <functional>
#include <string>

namespace platform {

using TErrorBox = std::function<void(const std::string& Caption, const std::string& Text)>;

// Replaces the box; an empty function brings back the standard one.
void SetErrorBox(TErrorBox Box);

void ShowErrorBox(const std::string& Caption, const std::string& Text);

// The box for an error that escaped a handler: the application's title as
// caption, the error's message with its full stop as text.
void ShowException(std::exception_ptr Error);

// Runs a click or message handler; an error escaping it goes to the box and
// the program goes on.
template <class Handler>
void CallHandler(Handler&& H) {
    try {
        H();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

// Each platform's part.
namespace detail {
// The standard box, modal.
void ShowStandardErrorBox(const std::string& Caption, const std::string& Text);
// The program file's path, for the caption of ShowException's box.
std::string ProgramPath();
}  // namespace detail

}  // namespace platform
