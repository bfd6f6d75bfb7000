# Facts that the program, its page, its resources and the tests share, each
# written once: generated at configure time into headers under the root
# include/project ("project/..."), below every layer.
set(QUILLARK_PROJECT_ROOT ${CMAKE_BINARY_DIR}/include/project)

# The application's identity, from the project() call and the variables of the
# top CMakeLists.txt.
file(CONFIGURE OUTPUT ${QUILLARK_PROJECT_ROOT}/project/version.h @ONLY CONTENT
[[// The application's identity, generated from the top CMakeLists.txt. Do not edit.
#pragma once

namespace quillark {

inline constexpr const char* kProductName = "@QUILLARK_PRODUCT_NAME@";
inline constexpr const char* kVersion = "@PROJECT_VERSION@";
inline constexpr const char* kIdentifier = "@QUILLARK_IDENTIFIER@";
inline constexpr const char* kDescription = "@PROJECT_DESCRIPTION@";

}  // namespace quillark
]])

# The blocks that the install job sends before each phase. The page has its own
# copy in wizzard.js (a test checks that it carries these bytes).
set(QUILLARK_PROGRESS_BLOCKS ${PROJECT_SOURCE_DIR}/resources/progress_blocks.json)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QUILLARK_PROGRESS_BLOCKS})
file(READ ${QUILLARK_PROGRESS_BLOCKS} blocks_json)
foreach(phase preparing installing)
  string(JSON block GET "${blocks_json}" ${phase})
  string(FIND "${block}" ")block\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${QUILLARK_PROGRESS_BLOCKS}: the ${phase} block holds )block\"")
  endif()
  set(QUILLARK_${phase}_BLOCK "${block}")
endforeach()
file(CONFIGURE OUTPUT ${QUILLARK_PROJECT_ROOT}/project/progress_blocks.h @ONLY CONTENT
[[// The spinner blocks of the install progress, generated from
// resources/progress_blocks.json. Do not edit.
#pragma once

namespace quillark {

inline constexpr const char* kPreparingBlock = R"block(@QUILLARK_preparing_BLOCK@)block";
inline constexpr const char* kInstallingBlock = R"block(@QUILLARK_installing_BLOCK@)block";

}  // namespace quillark
]])

add_library(quillark_project_headers INTERFACE)
target_include_directories(quillark_project_headers INTERFACE ${QUILLARK_PROJECT_ROOT})

# The Windows resource script, with the version block filled in.
set(QUILLARK_RESOURCE_SCRIPT ${CMAKE_BINARY_DIR}/resources/quillark.rc)
set(QUILLARK_RESOURCES_DIR ${PROJECT_SOURCE_DIR}/resources)
configure_file(${PROJECT_SOURCE_DIR}/resources/quillark.rc.in ${QUILLARK_RESOURCE_SCRIPT} @ONLY)
