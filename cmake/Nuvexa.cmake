# Project-wide helpers.

set(NUVEXA_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)

# nuvexa_library(NAME [STATIC|SHARED] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(nuvexa_library name)
  cmake_parse_arguments(A "STATIC;SHARED" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_compile_options(${name} PRIVATE ${NUVEXA_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  if(A_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPS})
  endif()
endfunction()

# nuvexa_test(NAME SOURCES ... DEPS ...): one GoogleTest program, run by CTest.
function(nuvexa_test name)
  if(NOT NUVEXA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${NUVEXA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} nuvexa_testing GTest::gtest_main GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;NUVEXA_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
