// The guard on the number of a command's hits, "=N", counted before anything is patched, and the
// look for a command's applied form: the bytes its patch leaves, which stand in a file that the
// command patched before.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/common.h"

struct Run;

// Places of a text that a message or a report line shows; more are shown as "...".
constexpr int kShownPlaces = 16;

// Where a search found a text: how often, and the first kShownPlaces places.
struct Places {
  long count;
  off_t at[kShownPlaces];
};

// The applied form of a command: its search text with its new bytes laid where its patch puts
// them, the new text's kept bits as the search text has them there, open outside it, and open
// where neither reaches; found where the command's patch was made before.
struct AppliedForm {
  uint8_t bytes[kCommandTextSize];  // the form's bytes
  uint8_t mask[kCommandTextSize];   // their open bits
  PatchJob job;                     // the form as a command whose search text it is
  off_t back;                       // how far before a hit's start the form starts
  Places found;                     // where it stands, as the starts of the hits it was made at
  bool done;                        // with k it stands as often as =N says: the command is done
};

// With an "=N" in the command, counts the hits of its search in the file as it stands, from the
// start, and ends the program unless there are exactly N, naming the places counted, at most N+1;
// or returns at once when a stop signal cuts the count short. When there is no hit it looks for
// the applied form, which a command with k then counts: found exactly N times, the command is
// done (run.applied.done) and the program goes on; otherwise the message names its places.
// Writes nothing and leaves the search position at the start of the file.
void check_hit_count(Run& run);

// Ends the program for a command with an "=N" whose target cannot be opened, for the reason, an
// errno: its guard cannot hold.
[[noreturn]] void end_unopened_guard(const PatchJob& job, const char* name, int reason);

// For a command whose search found no hit: looks for its applied form from the start of the file,
// at most most places, and notes in run.applied where it stands (none when the command has no
// such form, or it would be longer than a search text can be); leaves the search position at
// the start of the file.
void look_for_applied_form(Run& run, long most);

// Writes the places as "0x40, 0x80", with ", ..." after the shown ones when there are more, into
// text, which holds kPlacesText characters.
constexpr size_t kPlacesText = kShownPlaces * 20 + 8;
void show_places(const Places& places, char* text);
