// Substring search: memchr on the needle's rarest byte, then a compare of the whole needle.
#include "patch/search.h"

#include <cstring>

namespace {

bool is_upper(uint8_t c) {
  return c >= 'A' && c <= 'Z';
}

uint8_t upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// How common a byte is in the files this tool meets: zeros and 0xFF fill binaries, text is
// mostly lower-case letters, blanks and digits.
int commonness(uint8_t c) {
  if (c == 0x00 || c == 0xFF) return 4;
  if (c == ' ' || (c >= 'a' && c <= 'z')) return 3;
  if (c >= '0' && c <= '9') return 2;
  if (c >= 0x20 && c < 0x7F) return 1;
  return 0;
}

// The needle's index to scan for. A letter that matches two cases is the worst choice when
// case is ignored, as it cannot be found with one memchr.
size_t pick_anchor(const uint8_t* needle, size_t length, bool nocase) {
  size_t best = 0;
  int best_score = 1 << 30;
  for (size_t i = 0; i < length; ++i) {
    int score = commonness(needle[i]) + (nocase && is_upper(needle[i]) ? 8 : 0);
    if (score < best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

bool matches_at(const uint8_t* at, const uint8_t* needle, size_t length, bool nocase) {
  if (!nocase) return memcmp(at, needle, length) == 0;
  for (size_t i = 0; i < length; ++i) {
    if (at[i] != needle[i] && upper(at[i]) != needle[i]) return false;
  }
  return true;
}

// The next place in [from, end) holding the anchor byte, or in either case when it is a letter
// that matches two.
const uint8_t* next_anchor(const uint8_t* from, const uint8_t* end, uint8_t anchor, bool both) {
  if (!both) {
    return static_cast<const uint8_t*>(memchr(from, anchor, static_cast<size_t>(end - from)));
  }
  const uint8_t lower = anchor | 0x20;
  for (; from < end; ++from) {
    if ((*from | 0x20) == lower) return from;
  }
  return nullptr;
}

}  // namespace

size_t search_bytes(const uint8_t* haystack, size_t size, const uint8_t* needle, size_t length,
                    bool nocase) {
  if (length == 0) return 0;
  if (length > size) return kNoHit;
  const size_t anchor = pick_anchor(needle, length, nocase);
  const bool both = nocase && is_upper(needle[anchor]);
  // Candidates start at 0 to size - length; their anchor bytes lie anchor places further on.
  const uint8_t* from = haystack + anchor;
  const uint8_t* end = haystack + (size - length) + anchor + 1;
  while (from < end) {
    const uint8_t* found = next_anchor(from, end, needle[anchor], both);
    if (found == nullptr) break;
    const uint8_t* candidate = found - anchor;
    if (matches_at(candidate, needle, length, nocase)) {
      return static_cast<size_t>(candidate - haystack);
    }
    from = found + 1;
  }
  return kNoHit;
}
