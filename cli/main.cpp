// rbbench: the queue test bench's run from the command line (see --help).
#include <iostream>
#include <string>
#include <vector>

#include "cli/Bench.h"
#include "platform/Terminal.h"

int main(int argc, char** argv) {
    const std::vector<std::string> Args(argv + 1, argv + argc);
    return rbbench::BenchMain(Args, std::cout, std::cerr, platform::StandardErrorShowsProgress());
}
