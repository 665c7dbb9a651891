// Placeholder confirming steps: nothing is shown and no hit is patched without the dialog.
#include "patch/dialog.h"

void show_hit(const PatchJob*, off_t) {}

char ask_patch(Target*, const PatchJob*, off_t) {
  return 'N';
}

void show_not_found(const PatchJob*) {}
