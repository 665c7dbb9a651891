// The GNU texts: --help and --version.
#include "run/help.h"

#include <cstdio>
#include <initializer_list>

#include "platform/platform.h"

namespace {

// The release: the project's version, which the build gives as TAVLEK_VERSION.
constexpr char kRelease[] = TAVLEK_VERSION;

// Plain ASCII, as it goes to terminals of any character set. The parts that show a command line
// follow the system's shells: a POSIX shell takes single quotes away; cmd.exe passes them on and
// takes double quotes, PowerShell takes single ones. Windows has no TERM and no signals.
constexpr char kUsage[] =
    "Usage: tavlek FILE 'COMMAND'\n"
    "  or:  tavlek @LIST\n"
    "  or:  tavlek [--dry-run] [--json] FILE 'COMMAND' | @LIST\n"
    "  or:  tavlek --diff[=ips|=ips32|=bps] OLD NEW [NAME]\n"
    "  or:  tavlek [--dry-run] --apply PATCH FILE [u]\n"
    "  or:  tavlek --help | --version\n";
constexpr char kWindowsUsage[] =
    "Usage: tavlek FILE \"COMMAND\"          (in PowerShell: 'COMMAND')\n"
    "  or:  tavlek @LIST\n"
    "  or:  tavlek [--dry-run] [--json] FILE \"COMMAND\" | @LIST\n"
    "  or:  tavlek --diff[=ips|=ips32|=bps] OLD NEW [NAME]\n"
    "  or:  tavlek [--dry-run] --apply PATCH FILE [u]\n"
    "  or:  tavlek --help | --version\n";

constexpr char kWhat[] =
    "Patch FILE in place: find every occurrence (hit) of a search text and overwrite\n"
    "bytes at an offset from each hit, showing each hit and asking first unless the\n"
    "command says s. A patched FILE keeps its modification time.\n"
    "\n";

constexpr char kQuoting[] =
    "COMMAND is CONDITIONS?SEARCH?NEW?; quote it, as the shell would change it.\n";
constexpr char kWindowsQuoting[] =
    "COMMAND is CONDITIONS?SEARCH?NEW?; quote it, as the shell would change it: in\n"
    "cmd.exe in double quotes, which it takes away (single ones it passes on), in\n"
    "PowerShell in single quotes.\n";

constexpr char kLanguage[] =
    "CONDITIONS, any of these in any order, or none:\n"
    "  +N, -N, N  patch at offset N from the start of each hit (0x hex, 0 octal);\n"
    "             with an empty SEARCH, at the absolute position N\n"
    "  a          patch at the position N only, and only if SEARCH stands there\n"
    "  *N         make at most N patches, N from 1 to 65535 (-1: no limit)\n"
    "  =N         patch only if SEARCH is found exactly N times, else write nothing\n"
    "             and exit with status 249\n"
    "  k          with =N: done, writing nothing, if SEARCH is not found and its\n"
    "             patched form is, N times (a second run of the command)\n"
    "  s          silent: patch every hit without asking\n"
    "  i          case-insensitive: plain letters in SEARCH match either case\n"
    "  l          list every hit and the bytes its patch would change; write nothing\n"
    "             and only read FILE\n"
    "  u          record the overwritten bytes in FILE.undo, a command file that\n"
    "             'tavlek @FILE.undo' runs, from any folder, to put them back; it is\n"
    "             removed once it has taken every patch back\n"
    "At each question y patches the hit, n leaves it and q stops the command.\n"
    "\n"
    "SEARCH and NEW are bytes, written with these escapes:\n"
    "  \\a \\b \\f \\n \\r \\t \\v  control bytes        \\\\ \\? \\' \\\"  the character itself\n"
    "  \\NNN    octal byte, up to 3 digits         \\xNN  hexadecimal byte\n"
    "  \\wNNNN  hexadecimal word, low byte first\n"
    "  \\h      the rest of the text in two-digit hexadecimal bytes\n"
    "  \\.      any byte in SEARCH, a byte kept as it is in NEW; after \\h, '..'\n"
    "  \\p{48 8B ?? EC}  a signature as pasted: ?? or ? any byte (kept in NEW),\n"
    "           4? or ?4 a half byte, hh&mm the bits of mm; code/mask as 48 00/x?\n"
    "\n"
    "LIST is a text file of entries FILE CONDITIONS?SEARCH?NEW?, unquoted, each on\n"
    "one or more lines; a ';' where an entry may begin starts a comment. Several\n"
    "FILEs, or several commands, go in a LIST: a command line takes one of each.\n"
    "LIST is read once, before any entry runs. A syntax error anywhere, or an =N\n"
    "that the entries before it make false or whose FILE cannot be opened, writes\n"
    "nothing; an entry without =N whose FILE cannot be opened is skipped. --dry-run\n"
    "lists what a run would do, each entry seeing the patches of those before it,\n"
    "writes nothing, and ends with the status the run would end with.\n"
    "A LIST line FILE !size=N crc32=HEX sha256=HEX checks the whole FILE as the\n"
    "entries before it leave it; FILE !result ... checks it before any write.\n"
    "An entry FILE fix ALGORITHM FROM-TO @AT writes the checksum of the bytes FROM\n"
    "to TO at AT, after the patches of the entries before (numbers, end or end-N):\n"
    "crc32le crc32be crc32c adler32 sum8 sum8neg sum16le sum16be xor8; and\n"
    "FILE fix pe, gbhdr or ext4sb finds its own. A stored value that was not the\n"
    "checksum before the patches writes nothing and exits with 249, unless fix!.\n"
    "\n"
    "--diff OLD NEW writes a LIST that makes NEW of OLD in place, each entry\n"
    "checking the bytes it replaces, its entries naming OLD or NAME; exit status\n"
    "0 for the same files, 1 when they differ. --diff=ips, --diff=ips32 and\n"
    "--diff=bps write that patch in those formats (not to a terminal).\n"
    "--apply PATCH FILE applies an IPS, IPS32, UPS or BPS patch in place, after\n"
    "checking the whole patch and its CRC-32s against FILE; u records FILE.undo.\n"
    "--json writes each hit and the end of each command as a JSON line, names and\n"
    "bytes as text when they are UTF-8 and in base64 otherwise, for programs.\n"
    "\n"
    "Environment:\n"
    "  TAVLEK_EXIT=standard    exit with 0 when a patch was made, or k found a\n"
    "                          command done, and 1 when neither\n"
    "  TAVLEK_THREADS=N        search a large file with at most N threads (1: the\n"
    "                          main thread alone); unset: one per processor\n"
    "  NO_COLOR                when not empty: dumps without colours\n";

constexpr char kTerm[] =
    "  TERM                    when unset, empty or dumb: no escape sequences at all\n";

constexpr char kStatuses[] =
    "  LC_ALL, LC_CTYPE, LANG  a character set other than UTF-8: plain ASCII output\n"
    "  TMPDIR                  the folder of the copy of a LIST longer than 1 MiB\n"
    "\n"
    "Exit status: the number of patches made, modulo 256, or with\n"
    "TAVLEK_EXIT=standard 0 when there was one and 1 when there was none;\n"
    "0 for this text and --version; 249 =N, an identity or a fix entry did not\n"
    "hold, or a file would shrink; 250 a write failed; 251 a syntax error or a\n"
    "malformed patch; 252 LIST or PATCH cannot be opened or read, or LIST is\n"
    "longer than 512 MiB; 253 FILE cannot be opened (with TAVLEK_EXIT=standard,\n"
    "and for --dry-run, also a FILE of LIST, after the other entries);\n"
    "254 nothing to do, an argument empty, unused or too long, or TAVLEK_EXIT or\n"
    "TAVLEK_THREADS not understood;";

constexpr char kExamples[] =
    " 128+N a signal N stopped the run, its files\n"
    "safe (141: a closed pipe).\n"
    "\n"
    "Examples:\n"
    "  tavlek game.exe 's?\\x75\\x0a?\\xeb?'\n"
    "      every 75 0a becomes eb 0a, without asking\n"
    "  TAVLEK_EXIT=standard tavlek fw.bin '=1s?\\he8........85c0?\\h9090909090?'\n"
    "      NOPs out the one call with this signature; fails unless there is just one\n"
    "\n"
    "See tavlek(1).\n";
constexpr char kWindowsExamples[] =
    " -1073741510 (0xC000013A) Ctrl-C or Ctrl-Break\n"
    "stopped the run, its files safe. cmd.exe shows the status as %ERRORLEVEL%,\n"
    "PowerShell as $LASTEXITCODE.\n"
    "\n"
    "Examples, in cmd.exe:\n"
    "  tavlek game.exe \"s?\\x75\\x0a?\\xeb?\"\n"
    "      every 75 0a becomes eb 0a, without asking\n"
    "  set TAVLEK_EXIT=standard\n"
    "  tavlek fw.bin \"=1s?\\he8........85c0?\\h9090909090?\"\n"
    "      NOPs out the one call with this signature; fails unless there is just one\n"
    "and in PowerShell:\n"
    "  tavlek game.exe 's?\\x75\\x0a?\\xeb?'\n"
    "  $env:TAVLEK_EXIT = 'standard'\n"
    "  tavlek fw.bin '=1s?\\he8........85c0?\\h9090909090?'\n"
    "\n"
    "See tavlek.txt, the manual, beside tavlek.exe.\n";

}  // namespace

void print_help() {
  for (const char* part :
       {platform_windows ? kWindowsUsage : kUsage, kWhat,
        platform_windows ? kWindowsQuoting : kQuoting, kLanguage, platform_windows ? "" : kTerm,
        kStatuses, platform_windows ? kWindowsExamples : kExamples}) {
    fputs(part, stdout);
  }
}

// The first line has a fixed form, the lower-case name, one blank and the release, then a line
// end: the access-word test cuts the output at that line end and compares what stands before it.
// The tests compare the rest too, so a new wording has to be changed there as well.
void print_version() {
  // The adjacent literals join into one format with two places, filled in order: the release in
  // the first line and platform_name in the second. This text is a format, unlike the help, so a
  // percent sign added here has to be written twice. Both arguments must be NUL-terminated texts.
  printf(
      "tavlek %s\n"
      "Built for %s.\n"
      "Copyright (C) 2026 the tavlek developers\n"
      "License MIT <https://opensource.org/license/mit>; there is NO WARRANTY.\n",
      kRelease, platform_name);
}
