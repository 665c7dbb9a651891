// Run control: the access word, the usage text, sorting the arguments and the single-command run.
//
// The stop signals are caught from the start of run_arguments to the end of run_main; their
// handler only notes the signal. The run looks at the note at each hit, buffer fill, lock retry,
// question and entry, and stops there: close_target makes the target safe as at a normal end, and
// end_if_stopped flushes the waiting files and standard output and ends the program by the
// signal. A closed pipe's SIGPIPE is one of them, so a listing into head ends the same way.
#pragma once

struct Run;

// Runs the program on its argument vector and returns its exit status; a failed write of
// standard output, found once everything else is done, ends the program instead.
int run_main(int argc, char** argv);

// Runs the run's command text against its target name, both as the arguments gave them: open,
// parse, patch, close and report. Returns the exit status; standard_exit asks for the statuses
// of TAVLEK_EXIT=standard.
int run_single_command(Run& run, bool standard_exit = false);
