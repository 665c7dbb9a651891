// The two matchers: a search through the target that refills the buffer as it goes.
#include "patch/engine.h"
#include "patch/patch.h"
#include "patch/search.h"
#include "platform/platform.h"

namespace {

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
    // A signal that stops the run ends the search before the next part of the file is read.
    if (platform_stop_signal() != 0 || !fill_view(target.pos)) return -1;
  }
}

}  // namespace

int find_exact(const uint8_t* bytes, const uint8_t* mask, int length) {
  return find_bytes(bytes, mask, length, false);
}

int find_nocase(const uint8_t* bytes, const uint8_t* mask, int length) {
  return find_bytes(bytes, mask, length, true);
}
