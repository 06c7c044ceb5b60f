# COM libraries (in-process servers). Included by platform/com/CMakeLists.txt,
# so the function is there for every folder built after platform/com.
#
# nuvexa_com_library(NAME SOURCES ... [DEPS ...] [OUTPUT_DIRECTORY dir])
#
# Builds NAME.dll (a shared library) into <build>/bin (or OUTPUT_DIRECTORY).
# The library's own code is compiled with hidden visibility; it exports only
# the four entry points that NUVEXA_COM_LIBRARY defines. Every static library
# it links (DEPS, and what they link in turn) is linked privately: its
# symbols are made local, so each COM library keeps its own copy of the
# shared modules' state, apart from the program's and from other libraries'.
# The platform layer (platform_* libraries) is the exception: its symbols stay
# visible, so a library loaded into a program works on the program's machine,
# clock and registry (there is one system per process).

# Collects the non-platform static libraries reachable from the given targets.
function(_nuvexa_private_archives out)
  set(result "")
  set(seen "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:([^<>]*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR "${item}" IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(real "${item}" ALIASED_TARGET)
    if(real)
      set(item "${real}")
    endif()
    get_target_property(imported "${item}" IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type "${item}" TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT item MATCHES "^platform_")
      list(APPEND result "${item}")
    endif()
    get_target_property(libs "${item}" INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND queue ${libs})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(nuvexa_com_library name)
  cmake_parse_arguments(A "" "OUTPUT_DIRECTORY" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".dll"
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(A_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${A_OUTPUT_DIRECTORY})
  endif()
  target_compile_options(${name} PRIVATE ${NUVEXA_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE platform_com ${A_DEPS})
  target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  # The static libraries are collected once every folder is configured, so
  # that links added to them later are seen too.
  # (Arguments of a deferred call are expanded when it runs: pass the name
  # as a literal.)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _nuvexa_com_library_private [[${name}]])")
endfunction()

function(_nuvexa_com_library_private name)
  get_target_property(deps ${name} LINK_LIBRARIES)
  _nuvexa_private_archives(archives ${deps})
  foreach(a IN LISTS archives)
    target_link_options(${name} PRIVATE "LINKER:--exclude-libs,$<TARGET_LINKER_FILE_NAME:${a}>")
  endforeach()
endfunction()
