#pragma once
// The two error classes of the system.
//
// `Exception` is the general error: a message and nothing else. Handlers that
// show errors to a person use `what()`.
// `EAssertionFailed` is raised by checks that run in every build; its message
// is "<check text> (<source file>, line <n>)".

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& Message) : std::runtime_error(Message) {}
};

class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const std::string& Text, const char* File, int Line)
        : Exception(Format(Text, File, Line)) {}

    static std::string Format(const std::string& Text, const char* File, int Line) {
        return Text + " (" + File + ", line " + std::to_string(Line) + ")";
    }
};

}  // namespace platform

// Raises EAssertionFailed with the check's text, this file and this line.
#define RB_CHECK(Condition, Text)                                              \
    do {                                                                       \
        if (!(Condition)) throw ::platform::EAssertionFailed((Text), __FILE_NAME__, __LINE__); \
    } while (0)
