// Run control: the access word, the usage text, sorting the arguments and the single-command run.
#pragma once

// Runs the program on its argument vector and returns its exit status.
int run_main(int argc, char** argv);
