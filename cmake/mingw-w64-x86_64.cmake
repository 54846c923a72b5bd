# mingw-w64-x86_64.cmake - the Windows build with Debian's MinGW-w64 cross compilers:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -S . -B build-windows
# With Wine installed, ctest in that build runs every test under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: GoogleTest needs std::mutex, which the win32 model of GCC 12 lacks.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: the executables run under Wine and on Windows without the MinGW runtime DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package installs wine64 and wineserver outside PATH, in /usr/lib/wine.
find_program(VESTRAL_WINE NAMES wine64 wine HINTS /usr/lib/wine)
find_program(VESTRAL_WINESERVER NAMES wineserver HINTS /usr/lib/wine)
if(VESTRAL_WINE)
  # Wine in a prefix of this build's own, without debug chatter but with the heap's warnings
  # (a block freed twice or written past, which a test then fails on: cmake/wine_run.sh, the
  # end-to-end harness), without the Mono and Gecko installers, and without a debugger on a crash:
  # a crash then ends with exit status 5 and "wine: Unhandled" on standard error. ("d" disables a
  # DLL like an empty load order, and keeps ';' out of a value that travels in CMake lists.)
  # Another build's prefix may be named (-DVESTRAL_WINE_PREFIX=...) to spare making one.
  if(NOT VESTRAL_WINE_PREFIX)
    set(VESTRAL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  endif()
  set(VESTRAL_WINE_ENVIRONMENT
    WINEPREFIX=${VESTRAL_WINE_PREFIX}
    WINEDEBUG=-all,warn+heap
    LC_ALL=C.UTF-8
    WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=d)
  # wine_run.sh tries a run again where Wine failed to start the program.
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env ${VESTRAL_WINE_ENVIRONMENT} sh ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${VESTRAL_WINE})
endif()
