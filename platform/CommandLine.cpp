/*
 * Turns a program's arguments into filled options or into an exit code with its text, and supplies
 * the validators and the help layout those options use. ParseCommandLine lets CLI11 parse, then
 * maps the outcome to one TCommandLine: run, help, version or a refusal. Unless help or version
 * ended the parse, Misused goes over the raw arguments as well, so its message wins over CLI11's.
 * WholeNumberOf and DecimalNumberOf later read back the text that the validators passed.
 */
#include "platform/CommandLine.h"

#include <algorithm>
#include <map>

#include "platform/Numbers.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Words of Text in lines of at most Width characters, each after Indent.
std::string Wrap(const std::string& Text, size_t Indent, size_t Width) {
    std::string Out, Line;
    size_t At = 0;
    while (At < Text.size()) {
        const size_t Space = Text.find(' ', At);
        const std::string Word = Text.substr(At, Space == std::string::npos ? std::string::npos : Space - At);
        At = Space == std::string::npos ? Text.size() : Space + 1;
        // The 1 is the space before Word. With Indent 24 and Width 80 a line holds 56 characters
        // of text; a longer word is not split but gets a line of its own.
        if (!Line.empty() && Indent + Line.size() + 1 + Word.size() > Width) {
            Out += std::string(Indent, ' ') + Line + "\n";
            Line.clear();
        }
        Line += (Line.empty() ? "" : " ") + Word;
    }
    if (!Line.empty()) Out += std::string(Indent, ' ') + Line + "\n";
    return Out;
}

// One line for a CLI11 error.
std::string Describe(const CLI::ParseError& E) {
    std::string What = E.what();
    // The cases are told apart by the wording of CLI11's messages, with the option's name taken
    // from before the first colon. Any other wording falls through to the message as it is.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&E) != nullptr) {
        const std::string Option = What.substr(0, What.find(':'));
        if (What.find("missing") != std::string::npos) return Option + " needs a value";
        if (What.find("At Most") != std::string::npos) return Option + " is given more than once";
    }
    return What;
}

// The first option that Args name more than once (by any of its names,
// "--name value" or "--name=value"), or null. --help and --version end the
// parse anyway.
const CLI::Option* Repeated(const CLI::App& App, const std::vector<std::string>& Args) {
    // Counted by option, not by spelling, so a short and a long name of the same option add up.
    std::map<const CLI::Option*, int> Seen;
    for (const auto& A : Args) {
        if (A.size() < 2 || A[0] != '-') continue;
        const std::string Name = A.substr(0, A.find('='));
        const CLI::Option* O = App.get_option_no_throw(Name);
        if (O == nullptr || O == App.get_help_ptr() || O == App.get_version_ptr()) continue;
        // The option whose second use comes first is returned: for "--a --b --b --a" that is --b.
        if (++Seen[O] == 2) return O;
    }
    return nullptr;
}

// The first flag (an option that takes no value) that Args give a value
// ("--verify=0"), or null.
const CLI::Option* FlagWithValue(const CLI::App& App, const std::vector<std::string>& Args) {
    for (const auto& A : Args) {
        const size_t Equals = A.find('=');
        if (A.size() < 2 || A[0] != '-' || Equals == std::string::npos) continue;
        const CLI::Option* O = App.get_option_no_throw(A.substr(0, Equals));
        // An expected maximum of 0 values is what marks a flag.
        if (O != nullptr && O->get_expected_max() == 0) return O;
    }
    return nullptr;
}

// The refusal that comes before any other of the parse: an option given
// twice, or a flag given a value.
std::string Misused(const CLI::App& App, const std::vector<std::string>& Args) {
    if (const CLI::Option* O = Repeated(App, Args)) return O->get_name(false, true) + " is given more than once";
    if (const CLI::Option* O = FlagWithValue(App, Args)) return O->get_name(false, true) + " takes no value";
    return {};
}

}  // namespace

TCommandLine Refuse(const std::string& Program, const std::string& Why) {
    TCommandLine R;
    R.ExitCode = 2;
    // What the user typed is part of many messages: control characters and
    // bytes that are not text are written out, so the message stays one line.
    R.Error = PrintableText(Program + ": " + Why);
    return R;
}

TCommandLine ParseCommandLine(CLI::App& App, const std::string& Program, const std::vector<std::string>& Args) {
    const std::string SeeHelp = " (see " + Program + " --help)";
    App.allow_extras();  // reported below, in one line
    // The parse also consumes the vector it is given, so it works on this copy; Args stays whole
    // for Misused.
    std::vector<std::string> Reversed(Args.rbegin(), Args.rend());  // CLI11 takes them last first
    try {
        App.parse(Reversed);
    } catch (const CLI::CallForHelp&) {
        TCommandLine R;
        R.ExitCode = 0;
        R.Out = HelpText(App, Program);
        return R;
    } catch (const CLI::CallForVersion& V) {
        TCommandLine R;
        R.ExitCode = 0;
        R.Out = std::string(V.what()) + "\n";
        return R;
    } catch (const CLI::ParseError& E) {
        if (const std::string Why = Misused(App, Args); !Why.empty()) return Refuse(Program, Why + SeeHelp);
        return Refuse(Program, Describe(E) + SeeHelp);
    }
    // Checked after a successful parse too, so that a repeat or a flag's value which CLI11 accepts
    // is still refused.
    if (const std::string Why = Misused(App, Args); !Why.empty()) return Refuse(Program, Why + SeeHelp);
    if (const auto Extras = App.remaining(); !Extras.empty()) {
        std::string List;
        for (const auto& E : Extras) List += (List.empty() ? "" : " ") + E;
        return Refuse(Program, (Extras.size() == 1 ? "unknown option or stray argument: "
                                                   : "unknown options or stray arguments: ") +
                                   List + SeeHelp);
    }
    // The default ExitCode of -1 tells the caller to run.
    return {};
}

void AddHelpAndVersion(CLI::App& App, const std::string& Version) {
    App.set_help_flag("-h,--help", "This text, then exit");
    App.set_version_flag("--version", Version, "The version, then exit");
}

// As CLI11 expects of a validator, an empty string means accepted and any other is the error. The
// closure owns the names because it is called after OneOf has returned.
CLI::Validator OneOf(std::vector<std::string> Names) {
    return CLI::Validator(
        [Names = std::move(Names)](std::string& Text) {
            if (std::find(Names.begin(), Names.end(), Text) != Names.end()) return std::string();
            std::string List;
            // The last name is joined with " or ", those between with a comma: two names give "a
            // or b", three "a, b or c".
            for (size_t I = 0; I < Names.size(); ++I)
                List += (I == 0 ? "" : I + 1 == Names.size() ? " or " : ", ") + Names[I];
            return "'" + Text + "' is not " + List;
        },
        "", "");
}

CLI::Validator WholeNumber(int64_t Low, int64_t High, bool Exponent) {
    return CLI::Validator(
        [=](std::string& Text) {
            int64_t N = 0;
            std::string Why = ParseWholeNumber(Text, Low, High, N, Exponent);
            // Rewritten in place, so "1e6" goes on as "1000000" when Exponent is set.
            if (Why.empty()) Text = std::to_string(N);
            return Why;
        },
        "", "");
}

// Only checks: unlike WholeNumber it leaves the text as typed, and the parsed D is dropped.
CLI::Validator DecimalNumber(double Low, double High) {
    return CLI::Validator(
        [=](std::string& Text) {
            double D = 0;
            return ParseDecimal(Text, Low, High, D);
        },
        "", "");
}

// Reads with the widest range and exponents allowed, whatever limits the validator had. The error
// text is dropped, so only text that has passed the validator belongs here.
int64_t WholeNumberOf(const std::string& Text) {
    int64_t N = 0;
    ParseWholeNumber(Text, INT64_MIN, INT64_MAX, N, true);
    return N;
}

double DecimalNumberOf(const std::string& Text) {
    double D = 0;
    ParseDecimal(Text, -1e308, 1e308, D);
    return D;
}

std::string Grouped(int64_t N) { return FormatCount(static_cast<long double>(N), {",", "."}); }

std::string HelpText(const CLI::App& App, const std::string& Program) {
    std::string H;
    const std::string About = App.get_description();
    // Each line of the description is wrapped by itself, which keeps its line breaks. Without a
    // further break End is the size, and End + 1 then ends the loop.
    for (size_t At = 0; At < About.size();) {
        const size_t End = std::min(About.find('\n', At), About.size());
        H += Wrap(About.substr(At, End - At), 0, 80);
        At = End + 1;
    }
    H += "\nUsage: " + Program + " [OPTIONS]\n\nOptions:\n";
    constexpr size_t Column = 24;
    for (const CLI::Option* O : App.get_options()) {
        std::string Name = "  " + O->get_name(false, true);
        // A flag has type size 0 and so shows no value name.
        if (O->get_type_size() != 0) Name += " " + O->get_type_name();
        std::string Text = Wrap(O->get_description(), Column, 80);
        // The name takes the place of as many indent spaces, which keeps the description in its
        // column: "  -h,--help" is 11 characters and leaves 13 spaces. Names of up to 22
        // characters fit with a gap of at least two; longer ones get a line above the description.
        if (Name.size() + 1 < Column)
            Text.replace(0, Name.size(), Name);
        else
            Text = Name + "\n" + Text;
        H += Text;
    }
    return H;
}

}  // namespace platform
