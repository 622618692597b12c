# Tests: GoogleTest from Debian's sources, built with the target compiler.
# Windows tests run under Wine through tools/winerun, in a prefix of this
# build tree that one ctest fixture brings up and takes down.

if(NOT MM_BUILD_TESTS)
  function(mm_add_test)
  endfunction()
  function(mm_test_cost)
  endfunction()
  function(mm_wine_environment)
  endfunction()
  function(mm_use_test_pch)
  endfunction()
  return()
endif()

enable_testing()
include(GoogleTest)

set(MM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# No test uses GoogleMock: it is neither built nor in the tests' header.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${MM_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)

if(MM_WINDOWS)
  set(MM_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
  # The program that holds each environment's desktop (tests/support/desktopkeeper.cpp).
  set(MM_DESKTOP_KEEPER ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/mm_desktop_keeper.exe)
  configure_file(${CMAKE_SOURCE_DIR}/tools/winerun.in ${CMAKE_BINARY_DIR}/winerun @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/winerun)
  add_test(NAME wine.up COMMAND ${CMAKE_SOURCE_DIR}/tools/wineenv up ${MM_WINE_STATE} ${MM_DESKTOP_KEEPER})
  add_test(NAME wine.down COMMAND ${CMAKE_SOURCE_DIR}/tools/wineenv down ${MM_WINE_STATE})
  # A loaded machine can take minutes to bring an environment up (see tools/wineenv).
  set_tests_properties(wine.up PROPERTIES FIXTURES_SETUP wine TIMEOUT 900)
  set_tests_properties(wine.down PROPERTIES FIXTURES_CLEANUP wine)
endif()

# mm_wine_environment(NAME TEST...): the Windows tests run in a Wine
# environment of their own (prefix, registry, wineserver, display) that a
# fixture of its own brings up and takes down, their locks its own: tests
# that rewrite a component's settings for long, one after another, then run
# beside those of the tree's environment instead of after them.
function(mm_wine_environment name)
  if(NOT MM_WINDOWS)
    return()
  endif()
  set(state ${CMAKE_BINARY_DIR}/wine-${name})
  if(NOT TEST wine-${name}.up)
    add_test(NAME wine-${name}.up COMMAND ${CMAKE_SOURCE_DIR}/tools/wineenv up ${state} ${MM_DESKTOP_KEEPER})
    add_test(NAME wine-${name}.down COMMAND ${CMAKE_SOURCE_DIR}/tools/wineenv down ${state})
    set_tests_properties(wine-${name}.up PROPERTIES FIXTURES_SETUP wine-${name} TIMEOUT 900)
    set_tests_properties(wine-${name}.down PROPERTIES FIXTURES_CLEANUP wine-${name})
  endif()
  foreach(test ${ARGN})
    get_test_property(${test} RESOURCE_LOCK locks)
    set(own "")
    if(locks)
      foreach(lock ${locks})
        list(APPEND own ${lock}-${name})
      endforeach()
    endif()
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED wine-${name} RESOURCE_LOCK "${own}"
      ENVIRONMENT_MODIFICATION "WINERUN_STATE=set:${state}")
  endforeach()
endfunction()

# Test code is built for a short build, unoptimised and without debug
# information in every tree: nothing debugs it in these runs, and the two
# were three quarters of a Windows test source's compile time. The code
# under test keeps its tree's flags. MM_TEST_DEBUG=ON builds test code with
# them too.
option(MM_TEST_DEBUG "Build test code with the build type's flags" OFF)
function(mm_test_code target)
  if(NOT MM_TEST_DEBUG)
    target_compile_options(${target} PRIVATE -O0 -g0)
  endif()
endfunction()
# GoogleTest itself, built once per tree but linked into every test, is
# optimised in the Windows trees: unoptimised, its 9,000 sections cost the
# mingw linker about 2.5 s of each test executable's 3 s link (0.7 s at -O1).
foreach(target gtest gtest_main)
  mm_test_code(${target})
  if(MM_WINDOWS AND NOT MM_TEST_DEBUG)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endforeach()

# Every test source includes GoogleTest: one precompiled header, built
# once per tree, spares parsing it in each source (most of a
# test source's compile time on a two-core machine). In the Windows trees a
# second one holds the system's headers too (over a second more of each
# Windows test source), for tests with a Windows source; the others keep the
# first, as the system's macros would clash with their names.
function(mm_add_test_pch name)
  add_library(${name} OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/testpch.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest)
  mm_test_code(${name})
  target_precompile_headers(${name} PRIVATE ${ARGN} <gtest/gtest.h>)
  # Compiled as the test executables are (-fPIE, not an object library's -fPIC),
  # else the compiler refuses the header.
  mm_test_position(${name})
endfunction()
function(mm_test_position target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  if(CMAKE_POSITION_INDEPENDENT_CODE AND NOT MM_WINDOWS)
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
endfunction()
mm_add_test_pch(mm_test_pch)
if(MM_WINDOWS)
  mm_add_test_pch(mm_test_win_pch ${CMAKE_CURRENT_LIST_DIR}/winpch.h)
endif()
# The header for test code of these sources.
function(mm_test_pch_for sources source_dir result)
  set(${result} mm_test_pch PARENT_SCOPE)
  if(MM_WINDOWS)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
      mm_is_windows_source(${path} windows)
      if(windows)
        set(${result} mm_test_win_pch PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endif()
endfunction()

# mm_use_test_pch(DIR...): test code outside mm_add_test, the harness and
# the helpers that tests link or run, built as test code with the tests'
# header when a source includes GoogleTest; other Windows helpers take the
# libraries' header. Benchmarks keep their tree's flags.
function(mm_use_test_pch)
  mm_targets_below(targets ${ARGN})
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR reused OR target IN_LIST MM_BENCHMARKS)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(gtest OFF)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
      if(path MATCHES "\\.(cpp|cc)$" AND EXISTS ${path})
        file(STRINGS ${path} lines REGEX "#include <gtest/gtest.h>" LIMIT_COUNT 1)
        if(lines)
          set(gtest ON)
          break()
        endif()
      endif()
    endforeach()
    if(gtest)
      mm_test_pch_for("${sources}" ${source_dir} pch)
      mm_test_code(${target})
      mm_test_position(${target})
      target_precompile_headers(${target} REUSE_FROM ${pch})
    else()
      mm_use_win_pch_in(${target})
    endif()
  endforeach()
endfunction()

# mm_test_cost(SECONDS TEST...): about how long each test runs on a two-core
# machine. ctest starts the costliest first; a fresh tree has no timings of
# its own, and its run would otherwise end on the long tests that share a lock.
function(mm_test_cost seconds)
  if(NOT MM_TEST_PER_CASE)
    set_tests_properties(${ARGN} PROPERTIES COST ${seconds})
  endif()
endfunction()

# mm_add_test(NAME SOURCES ... [LIBS ...] [LOCK resource...] [NO_MAIN] [PER_CASE] [CASES filter])
# One executable, run as one ctest test: all its cases in one process, sharing
# one audio capture name (the cases clear it first). A process costs about a
# second under Wine and half a second under the sanitizers, which on a
# two-core machine was most of the test time. MM_TEST_PER_CASE=ON makes each
# GoogleTest case a ctest test of its own, in a process of its own, with its
# own capture name (for tracking down one case; executables that take more
# than one lock stay whole); PER_CASE does so for one executable whose cases
# are not yet known to run one after another in a process. Windows tests get the harness main (closes
# dialogs, no error boxes) unless NO_MAIN is given. CASES (a GoogleTest
# filter) leaves the other cases to tests the caller adds itself.
option(MM_TEST_PER_CASE "Each GoogleTest case a ctest test in its own process" OFF)
function(mm_add_test name)
  cmake_parse_arguments(T "NO_MAIN;PER_CASE" "CASES" "SOURCES;LIBS;LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  mm_test_pch_for("${T_SOURCES}" ${CMAKE_CURRENT_SOURCE_DIR} pch)
  target_precompile_headers(${name} REUSE_FROM ${pch})
  # All its sources as one: each source apart loads the 85 MB header and
  # emits its own copy of every GoogleTest template it uses, about half of
  # its compile time. Names at file scope must then differ between them.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  mm_test_code(${name})
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE mm_test_main)
  endif()
  set(props "")
  if(MM_WINDOWS)
    list(APPEND props FIXTURES_REQUIRED wine)
  endif()
  list(LENGTH T_LOCK lock_count)
  if((MM_TEST_PER_CASE OR T_PER_CASE) AND lock_count LESS_EQUAL 1)
    if(T_LOCK)
      list(APPEND props RESOURCE_LOCK ${T_LOCK})
    endif()
    set(filter "")
    if(T_CASES)
      set(filter TEST_FILTER ${T_CASES})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter}
      TEST_PREFIX "${name}." PROPERTIES ${props} TIMEOUT 60)
  else()
    set(filter "")
    if(T_CASES)
      set(filter --gtest_filter=${T_CASES})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${filter})
    set_tests_properties(${name} PROPERTIES ${props} TIMEOUT 300)
    if(T_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCK}")
    endif()
  endif()
endfunction()
