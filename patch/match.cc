// The two matchers: a search through the target that refills the buffer as it goes.
#include <cstring>

#include "patch/engine.h"
#include "patch/patch.h"
#include "patch/progress.h"
#include "patch/search.h"

namespace {

// Makes the view start at from, carrying over the bytes from there to the view's end when they
// are few enough, then reads the next part of the file behind them. The read always lands at
// buffer + kWindowKeep, a page boundary. Returns false when nothing more could be read: the end
// of the file, or a read error.
bool refill_view(off_t from) {
  // Patches still waiting in the buffer go to the file before the bytes move or are read over.
  flush_target();
  const off_t view_end = target.view_start + static_cast<off_t>(target.view_length);
  size_t carry = 0;
  if (from >= target.view_start && from <= view_end && view_end - from <= kWindowKeep) {
    carry = static_cast<size_t>(view_end - from);
  }
  uint8_t* read_to = target.buffer + kWindowKeep;
  if (carry > 0) memmove(read_to - carry, target.view + (from - target.view_start), carry);
  target.view = read_to - carry;
  target.view_start = from;
  target.view_length = carry;
  const size_t n =
      platform_read_at(target.fd, from + static_cast<off_t>(carry), read_to, kWindowRead);
  if (n == 0) return false;
  target.view_length += n;
  update_progress(from + static_cast<off_t>(target.view_length));
  return true;
}

int find_bytes(const uint8_t* bytes, const uint8_t* mask, int length, bool nocase) {
  if (length == 0) return 0;
  // A command searches for the same bytes at every hit; they are prepared once per target.
  SearchPlan* plan = &target.plan;
  if (plan->needle != bytes || plan->mask != mask || plan->length != static_cast<size_t>(length) ||
      plan->nocase != nocase) {
    plan_search(plan, fastest_search_kernel(), bytes, mask, static_cast<size_t>(length), nocase);
  }
  for (;;) {
    const off_t view_end = target.view_start + static_cast<off_t>(target.view_length);
    if (target.pos >= target.view_start && target.pos + length <= view_end) {
      const size_t at = static_cast<size_t>(target.pos - target.view_start);
      const size_t hit = search_planned(target.plan, target.view + at, target.view_length - at);
      if (hit != kNoHit) {
        target.pos += static_cast<off_t>(hit) + length;
        return 0;
      }
      // No hit starts before this point; the bytes from here on may begin one that the next
      // read completes.
      target.pos = view_end - (length - 1);
    }
    if (!refill_view(target.pos)) return -1;
  }
}

}  // namespace

int find_exact(const uint8_t* bytes, const uint8_t* mask, int length) {
  return find_bytes(bytes, mask, length, false);
}

int find_nocase(const uint8_t* bytes, const uint8_t* mask, int length) {
  return find_bytes(bytes, mask, length, true);
}
