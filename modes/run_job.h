// The patch loop of a job on the open target, in the mode its settings choose, and its report line.
#pragma once

struct Run;

// Makes the progress line count the job's patches as the run calls them: made, listed, or in the
// dry pass that checks guards, checked.
void label_progress(Run& run);

// Runs the job against the open target: every hit and its patch. A stop signal stops the run
// early, at its next hit or buffer fill, also while an =N count runs or a dialog run searches;
// close_target then ends it.
void run_job(Run& run);

// Prints the report line of the job; a failed write of standard output ends the program. A stop
// signal that came while the line was printed, or a closed pipe's SIGPIPE, ends it now.
void report_patches(Run& run);
