# Tests: GoogleTest from Debian's sources, built with the target compiler.
# Windows tests run under Wine through tools/winerun, in a prefix of this
# build tree that one ctest fixture brings up and takes down.

if(NOT MM_BUILD_TESTS)
  function(mm_add_test)
  endfunction()
  return()
endif()

enable_testing()
include(GoogleTest)

set(MM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${MM_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)

if(MM_WINDOWS)
  set(MM_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
  configure_file(${CMAKE_SOURCE_DIR}/tools/winerun.in ${CMAKE_BINARY_DIR}/winerun @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/winerun)
  add_test(NAME wine.up COMMAND ${CMAKE_SOURCE_DIR}/tools/wineenv up ${MM_WINE_STATE})
  add_test(NAME wine.down COMMAND ${CMAKE_SOURCE_DIR}/tools/wineenv down ${MM_WINE_STATE})
  set_tests_properties(wine.up PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine.down PROPERTIES FIXTURES_CLEANUP wine)
endif()

# mm_add_test(NAME SOURCES ... [LIBS ...] [LOCK resource...] [NO_MAIN])
# One executable, each of its GoogleTest cases a ctest test (in a process of
# its own, with its own audio capture name). Windows tests get the harness
# main (closes dialogs, no error boxes) unless NO_MAIN is given. Discovered
# tests can carry one lock only: an executable that takes several runs as one
# ctest test, all its cases in one process sharing one capture name.
function(mm_add_test name)
  cmake_parse_arguments(T "NO_MAIN" "" "SOURCES;LIBS;LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE mm_test_main)
  endif()
  set(props TIMEOUT 60)
  if(MM_WINDOWS)
    list(APPEND props FIXTURES_REQUIRED wine)
  endif()
  list(LENGTH T_LOCK lock_count)
  if(lock_count EQUAL 1)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  elseif(lock_count GREATER 1)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props} RESOURCE_LOCK "${T_LOCK}" TIMEOUT 300)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${name}." PROPERTIES ${props})
endfunction()

