# Compiler settings and helpers shared by every module.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(MM_WINDOWS)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()
if(MM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# A deliverable DLL: exports come from its .def file only, undecorated, so the
# i686 stdcall names are fixed up rather than exported twice.
function(mm_add_dll target def)
  add_library(${target} SHARED ${ARGN} ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_SOURCE_DIR}/tools/i686-implib ${CMAKE_NM} ${CMAKE_DLLTOOL}
        $<TARGET_FILE:${target}> ${CMAKE_CURRENT_SOURCE_DIR}/${def} $<TARGET_LINKER_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

# mm_add_benchmark(NAME SOURCES ... [LIBS ...] [PEERS ...]): native builds
# only; built by `make test` so benchmarks keep compiling, run by `make bench`.
# The sources compile as an object library of their own, so a tree can check
# that every benchmark compiles (target mm_benchmark_objects) without linking.
set(MM_BENCHMARKS "" CACHE INTERNAL "")
function(mm_add_benchmark name)
  if(MM_WINDOWS OR MM_FUZZ)
    return()
  endif()
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;PEERS" ${ARGN})
  add_library(${name}_objects OBJECT ${B_SOURCES})
  target_link_libraries(${name}_objects PUBLIC ${B_LIBS} benchmark::benchmark)
  mm_link_bench_peers(${name}_objects ${B_PEERS})
  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${name}_objects)
  if(NOT TARGET mm_benchmark_objects)
    add_custom_target(mm_benchmark_objects)
  endif()
  add_dependencies(mm_benchmark_objects ${name}_objects)
  set(MM_BENCHMARKS ${MM_BENCHMARKS} ${name} CACHE INTERNAL "")
endfunction()
