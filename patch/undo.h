// The undo file of a command with u: the bytes its patches overwrite, as a command file that
// puts them back. NAME.undo.new, the journal, gets each record before its patch is written;
// NAME.undo.tmp gets the same records joined into runs, then the entries of the old NAME.undo,
// and is renamed over NAME.undo when the command ends. Every function works on the open target.
#pragma once

#include <sys/types.h>

// Starts the undo file of the command on the open target when the command has u: creates the
// journal and the temporary file, each with its comment line. Ends the program, before anything is
// written to the target, when the target's name cannot stand in a command file (status 251), or
// when the undo file cannot be written or a journal is left from a run that did not finish (status
// 250).
void undo_begin();

// Records the bytes from position to position + length as the target now holds them, before a
// patch overwrites them, when the command records its undo; bytes this command overwrote before,
// and bytes past the target's end when the command began, are not recorded. On return the record
// is on the journal's descriptor. The ranges come in the order of their patches, whose first
// positions increase, and each lies within kCommandTextSize bytes of its patch's first position.
// A failed record writes back the patches before it and ends the program with status 250.
void undo_record(off_t position, int length);

// Completes the undo file after the command's last patch and before the target is flushed: joins
// the old entries after the new ones, flushes the file and renames it over NAME.undo, flushes
// the folder and removes the journal. A command that recorded nothing leaves NAME.undo as it
// was. A failure ends the program with status 250 and leaves the journal.
void undo_finish();
