// Run control: the access word, the usage text, sorting the arguments and the single-command run.
#pragma once

// Runs the program on its argument vector and returns its exit status; a failed write of
// standard output, found once everything else is done, ends the program instead.
int run_main(int argc, char** argv);

// Runs the command text against the target name, both as sort_arguments left them: open, parse,
// patch, close and report. Returns the exit status.
int run_single_command();
