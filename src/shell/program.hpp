#pragma once
// The executable's life:
//   velmora [ARGS...]                 runs the program (a second start hands
//                                     ARGS to the running one and exits)
//   velmora invoke COMMAND [JSON]     calls one command of the running
//           [--bytes FILE] [--http]   program: the result JSON on standard
//                                     output (exit 0), or the rejection
//                                     text on standard error (exit 1)
//   velmora events [--count N] [--http]
//                                     one JSON line per event
// Exit code 2: the running program could not be reached, or wrong usage.

namespace velmora::shell {

int run_program(int argc, char** argv);

}  // namespace velmora::shell
