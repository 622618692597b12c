# Fuzz targets: one per reader of outside bytes, each an entry
# LLVMFuzzerTestOneInput in a `fuzz/` folder next to its module.
#
#   mm_add_fuzzer(NAME SOURCES ... [LIBS ...] [CORPUS dir] [REGRESSIONS dir])
#
# The corpus and the kept crash inputs default to corpus/NAME and
# regressions/NAME beside the first source, so an entry in a module's fuzz/
# folder needs one line. With MM_FUZZ (preset `fuzz`, clang) the target is a
# libFuzzer program that tools/fuzz runs; in test builds on Linux it is linked
# with a replay main and runs once over the kept inputs and the corpus as the
# test fuzz.NAME. Windows builds have no fuzz targets.

option(MM_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)

set(MM_FUZZ_INDEX ${CMAKE_BINARY_DIR}/fuzzers)
file(REMOVE_RECURSE ${MM_FUZZ_INDEX})

if(MM_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT MM_WINDOWS AND MM_BUILD_TESTS)
  add_library(mm_fuzz_replay STATIC ${CMAKE_SOURCE_DIR}/tests/support/fuzzreplay.cpp)
endif()
# What every entry may use to take its input apart.
if(NOT MM_WINDOWS)
  add_library(mm_fuzz_support INTERFACE)
  target_include_directories(mm_fuzz_support INTERFACE ${CMAKE_SOURCE_DIR}/tests/support/include)
endif()

function(mm_add_fuzzer name)
  if(MM_WINDOWS OR (NOT MM_FUZZ AND NOT MM_BUILD_TESTS))
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;REGRESSIONS" "SOURCES;LIBS" ${ARGN})
  list(GET F_SOURCES 0 first)
  cmake_path(ABSOLUTE_PATH first OUTPUT_VARIABLE first)
  cmake_path(GET first PARENT_PATH folder)
  if(NOT F_CORPUS)
    set(F_CORPUS ${folder}/corpus/${name})
  endif()
  if(NOT F_REGRESSIONS)
    set(F_REGRESSIONS ${folder}/regressions/${name})
  endif()

  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS} mm_fuzz_support)
  if(MM_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${MM_FUZZ_INDEX})
    # What tools/fuzz needs to know of the target.
    file(WRITE ${MM_FUZZ_INDEX}/${name}.dirs "${F_CORPUS}\n${F_REGRESSIONS}\n")
  else()
    target_link_libraries(fuzz_${name} PRIVATE mm_fuzz_replay)
    add_test(NAME fuzz.${name} COMMAND fuzz_${name} ${F_REGRESSIONS} ${F_CORPUS})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 60)
  endif()
endfunction()
