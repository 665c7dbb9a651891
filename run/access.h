// The access word: a digest in a patchable slot of the program image.
#pragma once

// Whether an owner has set an access word in the program image.
[[nodiscard]] bool access_word_set();

// Whether the word hashes to the digest in the slot; a digest the hashing library rejects
// refuses every word.
[[nodiscard]] bool access_word_matches(const char* word);
