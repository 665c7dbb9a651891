// The program's entry.
#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  char** arguments = platform_arguments(&argc, argv);
  // The low eight bits, as end_program gives them.
  return run_main(argc, arguments) & 0xFF;
}
