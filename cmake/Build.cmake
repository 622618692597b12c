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

# mm_add_windows_benchmark(NAME SOURCES ... [LIBS ...] [DEPENDS target...]):
# Windows trees only; a program run under Wine by `make bench` beside the
# native ones (tools/bench BUILD_DIR WINDOWS_BUILD_DIR), taking their
# --benchmark_repetitions, --benchmark_out and --benchmark_filter and
# writing its results as they do. Target mm_windows_benchmarks builds all.
function(mm_add_windows_benchmark name)
  if(NOT MM_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
  if(NOT TARGET mm_windows_benchmarks)
    add_custom_target(mm_windows_benchmarks)
  endif()
  add_dependencies(mm_windows_benchmarks ${name})
  set(MM_BENCHMARKS ${MM_BENCHMARKS} ${name} CACHE INTERNAL "")
endfunction()

# Windows trees: every Windows source of the libraries and programs compiles
# against one precompiled header of the system's and the standard headers
# (over a second of each such source's compile time). A Windows source is one
# under a win/ or com/ folder or one that includes a system header itself;
# platform-free sources keep their own includes, as the system's macros would
# clash with their names. Tests have their own (cmake/Testing.cmake).
set(MM_SYSTEM_INCLUDE "#include <(windows|mmsystem|mmreg|msacm|objbase|ole2|commctrl|winsock2|ws2tcpip|shlobj|shellapi|shlwapi|wininet|urlmon|dsound)\\.h>")
if(MM_WINDOWS)
  add_library(mm_win_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/winpch.cpp)
  target_precompile_headers(mm_win_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/winpch.h)
endif()
function(mm_is_windows_source path result)
  set(${result} OFF PARENT_SCOPE)
  cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
  if(relative MATCHES "(^|/)(win|com)/")
    set(${result} ON PARENT_SCOPE)
  elseif(path MATCHES "\\.(cpp|cc)$" AND EXISTS ${path})
    file(STRINGS ${path} lines REGEX "${MM_SYSTEM_INCLUDE}" LIMIT_COUNT 1)
    if(lines)
      set(${result} ON PARENT_SCOPE)
    endif()
  endif()
endfunction()
function(mm_use_win_pch)
  if(NOT MM_WINDOWS)
    return()
  endif()
  foreach(dir ${ARGN})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      mm_use_win_pch(${subdirs})
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      set(any OFF)
      set(others "")
      foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
        mm_is_windows_source(${path} windows)
        if(windows)
          set(any ON)
        elseif(path MATCHES "\\.(cpp|cc|c)$")
          list(APPEND others ${path})
        endif()
      endforeach()
      if(any)
        target_precompile_headers(${target} REUSE_FROM mm_win_pch)
        if(others)
          set_source_files_properties(${others} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
