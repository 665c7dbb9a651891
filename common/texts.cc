// The program's fixed texts.
#include "common/texts.h"

const char program_name[] = "TAVLEK";
const char version_text[] = "version 1.2";
const char credit_line[] = "in place, by the tavlek developers";
