// rbbench: the queue test bench's run from the command line (see --help).
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Bench.h"
#include "platform/Interrupt.h"
#include "platform/Terminal.h"

int main(int argc, char** argv) {
    // The user's locale, as the window's program takes it: the same digit
    // grouping in the log.
    std::setlocale(LC_ALL, "");
    platform::IgnoreBrokenPipe();
    platform::CatchInterrupts();
    const std::vector<std::string> Args(argv + 1, argv + argc);
    return rbbench::BenchMain(Args, std::cout, std::cerr, platform::StandardErrorShowsProgress());
}
