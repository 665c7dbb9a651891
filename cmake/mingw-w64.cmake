# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model). The program is
# linked statically against libgcc, libstdc++ and winpthread, so that it needs only DLLs that
# Windows ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)
set(CMAKE_AR ${mingw_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers, libraries and packages come from the MinGW sysroot, from /usr/local/x86_64-w64-mingw32,
# where cmake/mingw-deps.sh installs libxcrypt and GoogleTest by default, and from any other
# prefixes given, never from the host's /usr; programs (the build's helpers) come from the host.
set(MINGW_PREFIXES "" CACHE STRING "Install prefixes of libraries cross-built for MinGW")
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} /usr/local/${mingw_triple} ${MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static pulls in libgcc, libstdc++ and libwinpthread as archives.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests built here run under Wine: ctest and gtest_discover_tests put the emulator in front
# of each test program. WINEDEBUG=-all keeps Wine's own notes off the tests' standard error. The
# prefix is WINEPREFIX from the environment (~/.wine when unset). setarch -R gives Wine, and the
# programs it starts, a fixed address layout: with the loader's mappings placed at random, Wine
# now and then fails to map its own fixed addresses and ends before the program runs. A
# -DCMAKE_CROSSCOMPILING_EMULATOR wins.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(MINGW_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  find_program(MINGW_SETARCH setarch NO_CMAKE_FIND_ROOT_PATH)
  if(MINGW_WINE AND MINGW_SETARCH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MINGW_SETARCH} -R /usr/bin/env WINEDEBUG=-all ${MINGW_WINE})
  elseif(MINGW_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${MINGW_WINE})
  endif()
endif()
