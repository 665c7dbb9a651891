# The Windows package, made with "cpack -G ZIP" in the build folder: tavlek.exe, the licence and the
# manual page as text, each text with CR LF line ends, all in one folder.
find_program(TAVLEK_GROFF groff REQUIRED)

install(TARGETS tavlek RUNTIME DESTINATION .)

# The manual page carries the project's version in its title line, as on Linux; as text it is
# plain ASCII without the terminal's bold and underlining. The register windows makes it the
# page of Windows: the quoting of its shells, without what only Linux has.
configure_file(${CMAKE_SOURCE_DIR}/doc/tavlek.1 ${CMAKE_BINARY_DIR}/tavlek.1 @ONLY)
set(tavlek_manual_text ${CMAKE_BINARY_DIR}/tavlek.txt)
add_custom_command(OUTPUT ${tavlek_manual_text}
  COMMAND ${TAVLEK_GROFF} -t -man -rwindows=1 -Tascii -P-c -P-b -P-o -P-u ${CMAKE_BINARY_DIR}/tavlek.1
          > ${tavlek_manual_text}.lf
  COMMAND ${CMAKE_COMMAND} -Dfrom=${tavlek_manual_text}.lf -Dto=${tavlek_manual_text}
          -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
  DEPENDS ${CMAKE_BINARY_DIR}/tavlek.1 ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake)
set(tavlek_licence_text ${CMAKE_BINARY_DIR}/LICENSE.txt)
add_custom_command(OUTPUT ${tavlek_licence_text}
  COMMAND ${CMAKE_COMMAND} -Dfrom=${CMAKE_SOURCE_DIR}/LICENSE -Dto=${tavlek_licence_text}
          -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake)
add_custom_target(tavlek_documents ALL DEPENDS ${tavlek_manual_text} ${tavlek_licence_text})
install(FILES ${tavlek_manual_text} ${tavlek_licence_text} DESTINATION .)

set(CPACK_PACKAGE_NAME tavlek)
set(CPACK_PACKAGE_VENDOR "the tavlek developers")
set(CPACK_PACKAGE_FILE_NAME tavlek-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
include(CPack)
