// The program's fixed texts.
#pragma once

extern const char program_name[];  // "TAVLEK", in messages, the usage text and the report line
extern const char version_text[];  // "version 1.2", as the usage text has always shown it
extern const char credit_line[];   // ends the first line of the usage text
