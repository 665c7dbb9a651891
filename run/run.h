// Run control: the access word, the usage text, sorting the arguments and the single-command run.
#pragma once

struct Run;

// Runs the program on its argument vector and returns its exit status; a failed write of
// standard output, found once everything else is done, ends the program instead.
int run_main(int argc, char** argv);

// Runs the run's command text against its target name, both as the arguments gave them: open,
// parse, patch, close and report. Returns the exit status; standard_exit asks for the statuses
// of TAVLEK_EXIT=standard.
int run_single_command(Run& run, bool standard_exit = false);
