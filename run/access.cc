// The access word. The slot lies right behind a marker that lets an owner find it with a byte
// search in the program file; it holds a crypt(3) digest, NUL-terminated, or a NUL first byte
// when no word is set.
#include "run/access.h"

#include <crypt.h>

#include <cstring>

namespace {

constexpr int kMarkerLength = 6;
constexpr int kSlotSize = 128;  // the longest crypt(3) digest with its NUL

// Volatile, so that the compiler reads the slot from the image instead of folding the empty
// slot away; kept in the binary even though nothing names it but this file.
[[gnu::used]] volatile const unsigned char access_slot[kMarkerLength + kSlotSize] = {
    0xAE, 't', 'v', 'k', '_', 0xAF};

// The digest held in the slot, copied out; false when the slot holds no NUL.
bool read_digest(char digest[kSlotSize]) {
  for (int i = 0; i < kSlotSize; ++i) {
    digest[i] = static_cast<char>(access_slot[kMarkerLength + i]);
    if (digest[i] == '\0') return true;
  }
  return false;
}

// Compares two NUL-terminated texts in time that depends only on the stored one's length.
bool same_text(const char* stored, const char* computed) {
  size_t length = strlen(stored);
  unsigned char difference = strlen(computed) != length;
  for (size_t i = 0; i < length; ++i) {
    difference |= static_cast<unsigned char>(stored[i] ^ computed[i]);
  }
  return difference == 0;
}

// Global only for its size, too large for the stack; it holds nothing from one call to the next.
struct crypt_data hashing_area;  // libcrypt's working memory

}  // namespace

bool access_word_set() {
  return access_slot[kMarkerLength] != 0;
}

bool access_word_matches(const char* word) {
  char digest[kSlotSize];
  if (!read_digest(digest)) return false;
  memset(&hashing_area, 0, sizeof hashing_area);
  const char* computed = crypt_rn(word, digest, &hashing_area, sizeof hashing_area);
  if (computed == nullptr || computed[0] == '*') return false;
  return same_text(digest, computed);
}
