#pragma once
// The command lines of the programs without a window, on CLI11: one parse
// that ends in a run, the help, the version, or one error line; and the
// number checks their options share.
//
// The rules every program keeps: numbers are plain decimal in a stated
// range (platform/Numbers.h); an option is given at most once; anything
// that is not an option is refused with the rest in one line; a flag takes
// no value ("--verify=0" is refused); --help and
// --version print to standard output and end with exit code 0; bad input
// ends with exit code 2 and "PROGRAM: what is wrong (see PROGRAM --help)".

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TCommandLine {
    // -1: parsed, run. Otherwise exit with this code after writing Out (the
    // help or the version) to standard output and Error (one line) to
    // standard error.
    int ExitCode = -1;
    std::string Out, Error;
};

// Parses Args (without the program's name) into App's options. Program is
// the name in the messages and in the help's usage line.
TCommandLine ParseCommandLine(CLI::App& App, const std::string& Program, const std::vector<std::string>& Args);

// Marks a command line as bad input after the parse (checks across
// options): exit code 2, "PROGRAM: Why", with any control character or byte
// that is not text in Why written out (platform::PrintableText).
TCommandLine Refuse(const std::string& Program, const std::string& Why);

// The two steps above for a program's own result R, which has
// TCommandLine's members (ExitCode, Out, Error) besides its options.
//
// ParseInto: ParseCommandLine's answer put into Result. True: parsed, go on
// to the checks across options; false: return Result as it is (the help, the
// version or bad input).
template <class R>
bool ParseInto(R& Result, CLI::App& App, const std::string& Program, const std::vector<std::string>& Args) {
    const TCommandLine Parsed = ParseCommandLine(App, Program, Args);
    Result.ExitCode = Parsed.ExitCode;
    Result.Out = Parsed.Out;
    Result.Error = Parsed.Error;
    return Parsed.ExitCode == -1;
}
// RefuseInto: a check across options refused the command line (Refuse);
// Result gets the exit code and the error line, and a copy is returned.
template <class R>
R RefuseInto(R& Result, const std::string& Program, const std::string& Why) {
    const TCommandLine Refused = Refuse(Program, Why);
    Result.ExitCode = Refused.ExitCode;
    Result.Error = Refused.Error;
    return Result;
}

// The flags every program has: -h,--help ("This text, then exit") and
// --version, which prints Version ("rbsoak 1.0.0").
void AddHelpAndVersion(CLI::App& App, const std::string& Version);

// One of Names, as written; else "'TEXT' is not writers, readers or all".
CLI::Validator OneOf(std::vector<std::string> Names);

// A whole number within Low..High (with Exponent also "1e6", "2.5e3");
// the text is handed on as plain digits, so that CLI11's own conversion
// (which reads a leading 0 as octal) sees only that.
CLI::Validator WholeNumber(int64_t Low, int64_t High, bool Exponent = false);
// A decimal number within Low..High ("0.5", "1e3").
CLI::Validator DecimalNumber(double Low, double High);
// The value of a text that WholeNumber or DecimalNumber has passed.
int64_t WholeNumberOf(const std::string& Text);
double DecimalNumberOf(const std::string& Text);

// N grouped by threes with commas, as the help writes ranges ("100,000,000").
std::string Grouped(int64_t N);

// The help: App's description, the usage line, then every option with its
// description (which gives its default and limits), wrapped to 80 columns.
std::string HelpText(const CLI::App& App, const std::string& Program);

}  // namespace platform
