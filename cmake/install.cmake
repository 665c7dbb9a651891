# Installing the program, its manual page, its bash completion, its changelog and its copyright
# file under any prefix, and the Debian package, made with "cpack -G DEB" in the build folder,
# that installs the same under /usr.
include(GNUInstallDirs)
include(cmake/debian.cmake)
find_program(TAVLEK_GZIP gzip REQUIRED)

install(TARGETS tavlek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install, as the package's, also drops the compiler's identification.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tavlek\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

set(TAVLEK_MAINTAINER "the tavlek developers <tavlek@localhost>" CACHE STRING
    "The Debian package's maintainer, as \"Name <address>\"; also signs the changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/NEWS ${CMAKE_SOURCE_DIR}/LICENSE)
tavlek_debian_changelog(${CMAKE_SOURCE_DIR}/NEWS ${CMAKE_BINARY_DIR}/changelog
                        "${TAVLEK_MAINTAINER}")
tavlek_debian_copyright(${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/copyright)

# The manual page carries the project's version in its title line.
configure_file(${CMAKE_SOURCE_DIR}/doc/tavlek.1 ${CMAKE_BINARY_DIR}/tavlek.1 @ONLY)

# The manual page and the changelog are compressed without a file name or a time in them, so that
# the same sources give the same bytes.
foreach(source ${CMAKE_BINARY_DIR}/tavlek.1 ${CMAKE_BINARY_DIR}/changelog)
  get_filename_component(tavlek_name ${source} NAME)
  set(tavlek_copy ${CMAKE_BINARY_DIR}/compressed/${tavlek_name})
  add_custom_command(OUTPUT ${tavlek_copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${tavlek_copy}
    COMMAND ${TAVLEK_GZIP} -9nf ${tavlek_copy}
    DEPENDS ${source} VERBATIM)
  list(APPEND tavlek_compressed ${tavlek_copy}.gz)
endforeach()
add_custom_target(tavlek_documents ALL DEPENDS ${tavlek_compressed})

install(FILES ${CMAKE_BINARY_DIR}/compressed/tavlek.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/tavlek.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tavlek)
install(FILES ${CMAKE_BINARY_DIR}/compressed/changelog.gz ${CMAKE_BINARY_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME tavlek)
set(CPACK_PACKAGE_VENDOR "the tavlek developers")
set(CPACK_PACKAGE_CONTACT "${TAVLEK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "in-place byte patcher for any file")
set(CPACK_PACKAGE_DESCRIPTION
"tavlek finds every occurrence of a byte sequence in a file and overwrites
bytes at an offset from each one, after showing the hit and asking, or
silently, and keeps the file's modification time. The search and new texts
use C-like escapes, so that any byte can be given. Commands come from the
command line or from command files; the exit status is the number of
patches made.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the program links against and their version needs; without
# it the list it gives on Debian 12 is declared by hand: the C library, libxcrypt, ISA-L and
# Nettle for the sums, and the C++ runtime with the GCC support library it needs.
find_program(TAVLEK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAVLEK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libcrypt1 (>= 1:4.1.0), libgcc-s1 (>= 3.0), libisal2 (>= 2.25), libnettle8 (>= 3.8), libstdc++6 (>= 12)")
endif()
include(CPack)
