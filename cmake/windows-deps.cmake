# The Windows build's dependencies, cross-built by scripts/windows-deps.sh
# into a cache outside the clone and passed here by their folders (a
# toolchain's CMAKE_FIND_ROOT_PATH would hide search hints). No pkg-config or
# find_package runs here, yet they get the target names that those give the
# Linux build (PkgConfig::LIBSSH2, ...): every CMakeLists.txt below the top one
# then links the same names for both programs, with no if(WIN32) at each link.
foreach(dep OPENSSL LIBSSH2 BROTLI GTEST NLOHMANN_JSON ZLIB)
  if(NOT QUILLARK_WIN_${dep})
    message(FATAL_ERROR "QUILLARK_WIN_${dep} is not set: build with scripts/build-windows.sh")
  endif()
endforeach()

# Everything links statically: Wine (and a user's machine) finds no
# libstdc++ or libgcc DLLs.
add_link_options(-static)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)

function(quillark_imported name)
  cmake_parse_arguments(ARG "" "" "INCLUDE;LIBS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDE}"
                                           INTERFACE_LINK_LIBRARIES "${ARG_LIBS}")
endfunction()

quillark_imported(PkgConfig::LIBSSH2
  INCLUDE ${QUILLARK_WIN_LIBSSH2}/include
  LIBS ${QUILLARK_WIN_LIBSSH2}/lib/libssh2.a ${QUILLARK_WIN_OPENSSL}/lib/libssl.a
       ${QUILLARK_WIN_OPENSSL}/lib/libcrypto.a ${QUILLARK_WIN_ZLIB}/lib/libz.a
       ws2_32 gdi32 crypt32 user32 advapi32 bcrypt)
quillark_imported(PkgConfig::BROTLI
  INCLUDE ${QUILLARK_WIN_BROTLI}/include
  LIBS ${QUILLARK_WIN_BROTLI}/lib/libbrotlidec-static.a ${QUILLARK_WIN_BROTLI}/lib/libbrotlienc-static.a
       ${QUILLARK_WIN_BROTLI}/lib/libbrotlicommon-static.a)
quillark_imported(nlohmann_json::nlohmann_json INCLUDE ${QUILLARK_WIN_NLOHMANN_JSON}/include)
quillark_imported(GTest::gtest INCLUDE ${QUILLARK_WIN_GTEST}/include
                  LIBS ${QUILLARK_WIN_GTEST}/lib/libgtest.a)
quillark_imported(GTest::gmock INCLUDE ${QUILLARK_WIN_GTEST}/include
                  LIBS ${QUILLARK_WIN_GTEST}/lib/libgmock.a GTest::gtest)
quillark_imported(GTest::gtest_main LIBS ${QUILLARK_WIN_GTEST}/lib/libgtest_main.a GTest::gtest)
# The engine's own system libraries: Winsock, the shell's folders and open.
quillark_imported(Quillark::windows_system LIBS ws2_32 shell32 ole32 uuid)
