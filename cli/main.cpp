// rbbench: the queue test bench's run from the command line (see --help).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/Bench.h"

int main(int argc, char** argv) {
    const std::vector<std::string> Args(argv + 1, argv + argc);
    return rbbench::BenchMain(Args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
