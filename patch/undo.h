// The undo file of a command with u: the bytes its patches overwrite, as a command file that
// puts them back. NAME.undo.new, the journal, gets each record before its patch is written;
// NAME.undo.tmp gets the same records joined into runs, then the entries of the old NAME.undo,
// and is renamed over NAME.undo when the command ends. Every function works on the open target;
// the write path of patch/target.cc calls all but undo_begin.
#pragma once

#include <sys/types.h>

#include <cstdint>

// Starts the undo file of the command on the open target when the command has u and is no
// listing: creates the journal and the temporary file, each with its comment line. Ends the
// program, before anything is written to the target, when the target's name cannot stand in a
// command file (status 251), or when the undo file cannot be written or a journal is left from
// a run that did not finish (status 250).
void undo_begin();

// Records old, the length bytes from position on as the target holds them before a patch
// overwrites them, when the command records its undo; bytes this command overwrote before, and
// bytes past the target's end when the command began, are not recorded. On return the record is
// on the journal's descriptor. The ranges come in the order of their patches, whose first
// positions increase, and each is at most kCommandTextSize bytes long. False when the record
// could not be written: the patch must then not be made.
[[nodiscard]] bool undo_record(off_t position, const uint8_t* old, int length);

// Completes the undo file after the command's last patch and before the target is flushed: joins
// the old entries after the new ones, flushes the file and renames it over NAME.undo, flushes
// the folder and removes the journal. A command that recorded nothing leaves NAME.undo as it
// was. False when that failed: the journal then stays, flushed, with every record.
[[nodiscard]] bool undo_finish();

// Leaves the journal as the way back of a run that a failed write ends: removes the temporary
// file and flushes the journal and its folder, before the target is flushed; nothing when the
// command records no undo or its undo file is complete.
void undo_keep_journal();

// The undo file's name, NAME.undo, for the message of a failure while recording.
[[nodiscard]] const char* undo_file_name();
