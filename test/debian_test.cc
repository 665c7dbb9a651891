// The Debian package's changelog, written from a NEWS file, and its copyright file, written from
// LICENSE, by the functions of cmake/debian.cmake run in CMake's script mode.
#include <string>

#include "test/support.h"

namespace {

// Runs the CMake commands after including cmake/debian.cmake, for a project of version 1.2.
ToolResult run_cmake(const TempDir& dir, const std::string& commands) {
  // Script mode has no project() call to set PROJECT_VERSION, so the script sets it itself, ahead
  // of the commands that call the functions. The path macro joins the neighbouring literals at
  // compile time.
  const std::string script = dir.write("run.cmake", "include(" TAVLEK_SOURCE_DIR
                                                    "/cmake/debian.cmake)\n"
                                                    "set(PROJECT_VERSION 1.2)\n" +
                                                        commands);
  return run_tool({"-P", script}, "", TAVLEK_CMAKE);
}

// Writes the changelog from a NEWS text and returns what the run gave, the changelog as out.
ToolResult changelog_from(const std::string& news) {
  TempDir dir;
  const std::string news_file = dir.write("NEWS", news);
  // The two paths go in unquoted, so they must hold no spaces or semicolons; the signer has spaces
  // and is quoted to stay one argument. The fixed SOURCE_DATE_EPOCH is midnight UTC on Monday 28
  // December 2026, which keeps the date of an unreleased entry the same on every run.
  ToolResult result = run_cmake(dir,
                                "set(ENV{SOURCE_DATE_EPOCH} 1798416000)\n"
                                "tavlek_debian_changelog(" +
                                    news_file + " " + dir.path() +
                                    "/changelog \"A Packager <ap@tavlek.example>\")\n");
  // After a failed run out keeps what CMake printed, and callers look at status and err instead.
  if (result.status == 0) result.out = read_file(dir.path() + "/changelog");
  return result;
}

TEST(DebianChangelog, EachNewsEntryBecomesASignedEntryWithItsWeekday) {
  struct Case {
    const char* name;
    const char* news;
    const char* changelog;
  };
  // The first case holds text that CMake could expand or unescape on the way: $HOME, ${X}, @file@
  // and a backslash followed by n must all come out unchanged. In the second, 1999-12-31 and
  // 2000-01-01 are neighbours and must give Fri and Sat, across the change of year and century.
  // Counting a 29 February in 2100 would turn the expected Mon of 2100-03-01 into Tue.
  const Case cases[] = {
      {"the lines of an entry stay as written, blank lines between entries are one",
       "tavlek 1.2 (2026-12-22)\n"
       "\n"
       "  * Second; with $HOME, ${X} and @file@ kept.\n"
       "    Continued \\n here.\n"
       "\n"
       "\n"
       "tavlek 1.1 (2024-02-29)\n"
       "  * Leap day.\n",
       "tavlek (1.2) unstable; urgency=medium\n"
       "\n"
       "  * Second; with $HOME, ${X} and @file@ kept.\n"
       "    Continued \\n here.\n"
       "\n"
       " -- A Packager <ap@tavlek.example>  Tue, 22 Dec 2026 00:00:00 +0000\n"
       "\n"
       "tavlek (1.1) unstable; urgency=medium\n"
       "\n"
       "  * Leap day.\n"
       "\n"
       " -- A Packager <ap@tavlek.example>  Thu, 29 Feb 2024 00:00:00 +0000\n"},
      // January and February belong to the year before in the weekday count; 2000 is a leap
      // year and 2100 is not.
      {"weekdays around leap days and century years",
       "tavlek 1.2 (2100-03-01)\n\n  * a\n\n"
       "tavlek 1.1 (2000-01-01)\n\n  * b\n\n"
       "tavlek 1.0 (2023-01-31)\n\n  * c\n\n"
       "tavlek 0.9 (1999-12-31)\n\n  * d\n",
       "tavlek (1.2) unstable; urgency=medium\n\n  * a\n\n"
       " -- A Packager <ap@tavlek.example>  Mon, 01 Mar 2100 00:00:00 +0000\n\n"
       "tavlek (1.1) unstable; urgency=medium\n\n  * b\n\n"
       " -- A Packager <ap@tavlek.example>  Sat, 01 Jan 2000 00:00:00 +0000\n\n"
       "tavlek (1.0) unstable; urgency=medium\n\n  * c\n\n"
       " -- A Packager <ap@tavlek.example>  Tue, 31 Jan 2023 00:00:00 +0000\n\n"
       "tavlek (0.9) unstable; urgency=medium\n\n  * d\n\n"
       " -- A Packager <ap@tavlek.example>  Fri, 31 Dec 1999 00:00:00 +0000\n"},
      {"an unreleased entry is dated SOURCE_DATE_EPOCH",
       "tavlek 1.2 (unreleased)\n\n  * Coming.\n\ntavlek 1.1 (2026-12-22)\n\n  * Out.\n",
       "tavlek (1.2) UNRELEASED; urgency=medium\n\n  * Coming.\n\n"
       " -- A Packager <ap@tavlek.example>  Mon, 28 Dec 2026 00:00:00 +0000\n\n"
       "tavlek (1.1) unstable; urgency=medium\n\n  * Out.\n\n"
       " -- A Packager <ap@tavlek.example>  Tue, 22 Dec 2026 00:00:00 +0000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult result = changelog_from(c.news);
    // A failed run has written no changelog worth comparing, so the test ends here and shows
    // CMake's error.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.changelog);
  }
}

TEST(DebianChangelog, ANewsFileItCannotReadStopsTheConfiguration) {
  struct Case {
    const char* news;
    // A part of the error output, enough to tell which check refused the file.
    const char* message;
  };
  // The dates 2026-13-01 and 2026-12-32 have the right shape, so only a check of the month's and
  // day's range can refuse them.
  const Case cases[] = {
      {"tavlek 1.1 (2026-12-22)\n\n  * Old.\n", "the newest entry is 1.1, the project is 1.2"},
      {"tavlek 1.2 2026-12-22\n\n  * No brackets.\n", "an entry must begin with"},
      {"Release notes\n\ntavlek 1.2 (2026-12-22)\n\n  * x\n", "an entry must begin with"},
      {"tavlek 1.2 (2026-13-01)\n\n  * x\n", "\"2026-13-01\" is neither"},
      {"tavlek 1.2 (2026-12-32)\n\n  * x\n", "\"2026-12-32\" is neither"},
      {"tavlek 1.2 (soon)\n\n  * x\n", "\"soon\" is neither"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.news);
    ToolResult result = changelog_from(c.news);
    EXPECT_NE(result.status, 0);
    // A nonzero status alone could come from an unrelated error, such as a script that does not
    // load; the message shows that the intended check stopped the run.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// The licence's text, read back from the copyright file's License paragraph, is LICENSE's text
// after its copyright line.
TEST(DebianCopyright, HoldsTheLicenceInTheMachineReadableFormat) {
  TempDir dir;
  ToolResult result = run_cmake(
      dir, "tavlek_debian_copyright(" TAVLEK_SOURCE_DIR "/LICENSE " + dir.path() + "/copyright)\n");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string copyright = read_file(dir.path() + "/copyright");
  const std::string head =
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
      "Upstream-Name: tavlek\n"
      "\n"
      "Files: *\n"
      "Copyright: 2026 the tavlek developers\n"
      "License: Expat\n";
  // This must hold before the loop below, which starts reading right after the head. A file
  // shorter than the head gives a shorter substr and fails here too.
  ASSERT_EQ(copyright.substr(0, head.size()), head);

  std::string terms;
  size_t line_start = head.size();
  while (line_start < copyright.size()) {
    const size_t line_end = copyright.find('\n', line_start);
    // Without this stop, npos + 1 would wrap to 0 and the loop would start over from the top of
    // the file.
    ASSERT_NE(line_end, std::string::npos) << "the last line has no newline";
    const std::string line = copyright.substr(line_start, line_end - line_start);
    // For an empty line, line[0] is the string's terminating null character, so a bare newline
    // fails here as well.
    ASSERT_EQ(line[0], ' ') << line;
    ASSERT_NE(line, " ") << "an empty line is written as a dot";
    // Undoes the format's line encoding: " ." becomes an empty line, and any other line loses just
    // its first space, so deeper indentation survives.
    terms += (line == " ." ? "" : line.substr(1)) + "\n";
    line_start = line_end + 1;
  }
  const std::string license = read_file(TAVLEK_SOURCE_DIR "/LICENSE");
  const std::string copyright_line = "Copyright (c) 2026 the tavlek developers\n\n";
  const size_t license_terms = license.find(copyright_line);
  ASSERT_NE(license_terms, std::string::npos);
  // The comparison runs to the end of both texts, so a missing or extra line at the end fails too.
  EXPECT_EQ(terms, license.substr(license_terms + copyright_line.size()));
}

}  // namespace
