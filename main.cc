// The program's entry.
#include "platform/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  char** arguments = platform_arguments(&argc, argv);
  return run_main(argc, arguments);
}
