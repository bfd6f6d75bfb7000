# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers (the
# posix thread model: std::thread and std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUILLARK_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUILLARK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLARK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLARK_MINGW_HOST}-windres)
set(CMAKE_AR ${QUILLARK_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUILLARK_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers of the target only; programs of the build machine.
# Dependencies built elsewhere are passed by their full paths.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLARK_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the programs that the build and the tests start.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
