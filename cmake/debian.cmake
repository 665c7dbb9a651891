# The Debian package's changelog and copyright file, written from NEWS and LICENSE at configure
# time, so that each text is kept in one place.

# Writes the text into the file, leaving the file alone when it holds the text already, so that
# what is made from it is not made again.
function(tavlek_write_if_changed file text)
  file(WRITE ${file}.new "${text}")
  configure_file(${file}.new ${file} COPYONLY)
endfunction()

# Writes the changelog in Debian's format from a NEWS file whose entries begin with a heading
# "tavlek VERSION (YYYY-MM-DD)", or "tavlek VERSION (unreleased)", at the start of a line, each
# followed by its lines as they are to appear. Each entry is signed by the maintainer, dated
# midnight UTC of its day; an unreleased one is dated SOURCE_DATE_EPOCH, or now. The newest entry
# must be the project's version.
function(tavlek_debian_changelog news output maintainer)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  # Day-of-week offsets of the months, for Sakamoto's method.
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  file(READ ${news} rest)
  set(changelog "")
  set(first TRUE)
  while(NOT rest STREQUAL "")
    if(NOT rest MATCHES "^tavlek ([^ \n]+) \\(([^)\n]+)\\)\n")
      message(FATAL_ERROR "${news}: an entry must begin with \"tavlek VERSION (YYYY-MM-DD)\" "
                          "or \"tavlek VERSION (unreleased)\"")
    endif()
    set(version ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
    string(LENGTH "${CMAKE_MATCH_0}" heading_length)
    string(SUBSTRING "${rest}" ${heading_length} -1 rest)
    if(first AND NOT version STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "${news}: the newest entry is ${version}, the project is "
                          "${PROJECT_VERSION}")
    endif()
    set(first FALSE)
    if(date STREQUAL "unreleased")
      set(distribution UNRELEASED)
      string(TIMESTAMP stamp "%a, %d %b %Y %H:%M:%S +0000" UTC)
    elseif(date MATCHES "^([0-9][0-9][0-9][0-9])-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
      set(distribution unstable)
      set(year ${CMAKE_MATCH_1})
      set(day ${CMAKE_MATCH_3})
      math(EXPR month_index "${CMAKE_MATCH_2} - 1")
      list(GET months ${month_index} month_name)
      list(GET month_offsets ${month_index} offset)
      # January and February count as months of the year before, after its leap day.
      set(y ${year})
      if(month_index LESS 2)
        math(EXPR y "${y} - 1")
      endif()
      math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
      list(GET weekdays ${weekday} weekday_name)
      set(stamp "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000")
    else()
      message(FATAL_ERROR "${news}: \"${date}\" is neither YYYY-MM-DD nor \"unreleased\"")
    endif()
    # The entry's text runs to the next heading, without the blank lines around it.
    string(FIND "${rest}" "\ntavlek " next)
    if(next EQUAL -1)
      set(text "${rest}")
      set(rest "")
    else()
      math(EXPR next "${next} + 1")
      string(SUBSTRING "${rest}" 0 ${next} text)
      string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()
    string(REGEX REPLACE "^\n+" "" text "${text}")
    string(REGEX REPLACE "\n+$" "" text "${text}")
    string(APPEND changelog "tavlek (${version}) ${distribution}; urgency=medium\n\n${text}\n\n"
                            " -- ${maintainer}  ${stamp}\n\n")
  endwhile()
  string(REGEX REPLACE "\n$" "" changelog "${changelog}")
  tavlek_write_if_changed(${output} "${changelog}")
endfunction()

# Writes the copyright file in Debian's machine-readable format from a LICENSE file holding the
# MIT (Expat) licence: its "Copyright (c) ..." line, then the licence's paragraphs.
function(tavlek_debian_copyright license output)
  file(READ ${license} text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "${license}: no \"Copyright (c) ...\" line followed by the licence")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" terms)
  # Each line of the licence is indented by one blank, and an empty line is written as a dot.
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  tavlek_write_if_changed(${output}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tavlek

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
endfunction()
