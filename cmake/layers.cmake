# Include roots that enforce the layers (see the top CMakeLists.txt).
#
# The root of a source folder src/<folder> is a folder of the build tree that
# holds a single link named <folder> pointing at the sources, so that
# "<folder>/file.h" resolves and nothing else of src/ does. src/ itself is on
# nobody's include path: a library reaches a folder only by linking its
# quillark_<folder>_headers target.
function(quillark_include_root folder)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  add_library(quillark_${folder}_headers INTERFACE)
  target_include_directories(quillark_${folder}_headers INTERFACE ${root})
endfunction()

# A root that holds only the named headers of src/<folder> (one link each), for
# a layer that may see just those of a folder: quillark_<name>_headers.
function(quillark_header_root name folder)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${header} ${root}/${folder}/${header}
         SYMBOLIC)
  endforeach()
  add_library(quillark_${name}_headers INTERFACE)
  target_include_directories(quillark_${name}_headers INTERFACE ${root})
endfunction()
