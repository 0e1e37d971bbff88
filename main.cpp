// rbtest: the ring buffer queue's test window.
#include "testbench/Program.h"

int main(int argc, char** argv) { return testbench::RunProgram(argc, argv); }
