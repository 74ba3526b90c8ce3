// Velmora's entry point.

#include "shell/program.hpp"

int main(int argc, char** argv) { return velmora::shell::run_program(argc, argv); }
