# Build time: CI builds two trees on as few as two cores. Programs link with
# lld where it is installed; the sources of a folder compile in unity batches;
# debug information is line tables only; test programs are not optimised.
# ozu_speed_up_targets() applies this to every target defined below the
# top-level directory, including folders added later; nothing needs to be
# repeated per target. Precompiled third-party headers are available per
# target but off: with g++ 12 and -g a header set this wide made library
# sources slower to compile, not faster (uri.cpp 4 s -> 11 s of CPU).
#
# Precompiled headers hold third-party headers only (a project header in them
# would rebuild the whole target on every edit). Which ones a target gets
# follows from the libraries it links, directly or through our libraries.
#
# Unity batches join up to OZU_UNITY_BATCH_SIZE sources of one folder of one
# target into a single translation unit; sources of different folders never
# share one. A batch of eight sources costs 40 % (optimised) to 55 % (the
# sanitizer tree) less CPU than the eight sources alone: the project, Qt and
# Boost headers are parsed, and their inline functions compiled, once.
# Sixteen cost another 18 % less than two batches of eight, and thirty-two
# less again (see the garbage collection below for both together; CI
# machines have 24 GB for their two cores).
# Two files of a batch that define the same name in an anonymous namespace
# (a `logger_name`, a `LastError()` helper, a constant), or a file-scope
# `using namespace` that makes a name ambiguous, do not compile together.
# Give the new name a word of its own file (`grabber_logger`), or keep the
# file out of the batches: either put the line
#     // ozu: own translation unit
# at the start of a line anywhere in the file (re-run cmake after adding it
# to an existing file), or set the source property SKIP_UNITY_BUILD_INCLUSION
# on it. Batches change as files come and go, so a clash can show up in a
# batch nobody touched: configure a tree with -DOZU_UNITY_BATCH_SIZE=1000,
# which puts each folder into one batch and shows every clash at once.
# -DOZU_UNITY_BUILD=OFF compiles every source on its own.
# A library's batch is one object file, so a program that needs any of its
# sources links them all: a source that alone calls a library that is costly
# to load (OpenCV's image codecs or capture) is marked as its own translation
# unit, or every test program would load that library at each start.

option(OZU_UNITY_BUILD "Compile the sources of a folder in unity batches" ON)
set(OZU_UNITY_BATCH_SIZE 32 CACHE STRING "Sources per unity batch")
option(OZU_FULL_DEBUG_INFO "Full debug information instead of line tables" OFF)
option(OZU_OPTIMIZE_TESTS "Optimise the test programs' own sources like the libraries" OFF)
option(OZU_PRECOMPILED_HEADERS "Precompile the third-party headers per target" OFF)
option(OZU_TEST_PRECOMPILED_HEADERS "Precompile the test framework's headers once for all test programs" ON)

# Backtraces, sanitizer reports and the stack traces of our exception reports
# read function names and line tables only; full information (types, local
# variables) made every source compile 15 to 20 % longer. A debugger session
# wants -DOZU_FULL_DEBUG_INFO=ON.
if(NOT OZU_FULL_DEBUG_INFO AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  add_compile_options(-g1)
endif()

# gcc collects its garbage once 128 MB are allocated and again at every
# doubling; a unity batch allocates one to four gigabytes, and collecting
# took a tenth of its compile. Starting at 1 GB (with batches of thirty-two),
# either tree took 8 to 9 % less compile CPU than at 384 MB with batches of
# sixteen; the largest test batch then peaks at 3.5 GB.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=1048576)
endif()
# Test batches are the large ones: they compile in a pool sized to the
# machine's memory (3.5 GB each), so that a build on many cores with little
# memory does not run out of it. Two cores with 24 GB are not held back.
cmake_host_system_information(RESULT ozu_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR ozu_test_compile_jobs "${ozu_memory_mb} / 3584")
if(ozu_test_compile_jobs LESS 1)
  set(ozu_test_compile_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS ozu_test_compile=${ozu_test_compile_jobs})

include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld OZU_HAVE_LLD)
if(OZU_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# A program loads only the shared libraries it calls. Every test is a process
# of its own, and a test program that named the image codecs' hundred-odd
# libraries without calling them spent half a second of CPU loading them per
# test.
add_link_options(LINKER:--as-needed)

# Third-party headers per linked library.
set(ozu_pch_GTest::gtest <gtest/gtest.h>)
set(ozu_pch_GTest::gmock <gtest/gtest.h> <gmock/gmock.h>)
set(ozu_pch_Boost::headers <boost/throw_exception.hpp> <boost/exception/all.hpp>)
set(ozu_pch_Boost::stacktrace_basic <boost/stacktrace.hpp>)
set(ozu_pch_fmt::fmt <fmt/format.h>)
set(ozu_pch_pugixml::pugixml <pugixml.hpp>)
set(ozu_pch_Eigen3::Eigen <Eigen/Dense>)
set(ozu_pch_Qt5::Widgets <QtWidgets>)
# The standard library is third-party as well and used everywhere.
set(ozu_pch_std
  <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <sstream> <string> <thread> <vector>)

# Every target <target> links, directly or through targets it links.
function(ozu_linked_targets target out)
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    # Imported targets are visible only in the folder that found them: their
    # names are kept, what they link in turn is not followed.
    list(APPEND seen ${t})
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(prop IN LISTS props)
      get_target_property(libs ${t} ${prop})
      if(libs)
        foreach(lib IN LISTS libs)
          # $<LINK_LIBRARY:WHOLE_ARCHIVE,x> and $<LINK_ONLY:x> name x.
          string(REGEX REPLACE "^\\$<[A-Z_]+:([A-Z_]+,)?([^>]+)>$" "\\2" lib "${lib}")
          if(TARGET ${lib})
            get_target_property(aliased ${lib} ALIASED_TARGET)
            if(aliased)
              list(APPEND seen ${lib})
              set(lib ${aliased})
            endif()
          endif()
          list(APPEND todo ${lib})
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(ozu_precompile_third_party target linked)
  set(headers ${ozu_pch_std})
  foreach(lib IN LISTS linked)
    if(DEFINED ozu_pch_${lib})
      list(APPEND headers ${ozu_pch_${lib}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Sources of <target> grouped by folder into batches.
function(ozu_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(folders)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$" OR src MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} own REGEX "^// ozu: own translation unit" LIMIT_COUNT 1)
    if(own)
      continue()
    endif()
    cmake_path(GET path PARENT_PATH folder)
    string(MD5 key ${folder})
    if(NOT key IN_LIST folders)
      list(APPEND folders ${key})
      set(in_${key})
      cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name_${key})
    endif()
    list(APPEND in_${key} ${path})
  endforeach()
  set(any OFF)
  foreach(key IN LISTS folders)
    list(LENGTH in_${key} count)
    if(count LESS 2)
      continue()
    endif()
    set(any ON)
    list(SORT in_${key})
    string(MAKE_C_IDENTIFIER "${name_${key}}" group)
    set(index 0)
    foreach(path IN LISTS in_${key})
      math(EXPR batch "${index} / ${OZU_UNITY_BATCH_SIZE}")
      set_source_files_properties(${path} TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP ${group}_${batch})
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  if(any)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()

# The test framework's headers cost every test source three to six seconds of
# parsing. One target per tree (ozu_test_framework_pch, defined with the
# tests) precompiles them and every test program reuses its header: a header
# of its own per program cost five seconds each, about what it saved. The
# programs compile with the same flags as that target (-O0, the tree's
# sanitizers), which gcc requires to accept the header.
function(ozu_precompile_test_framework target)
  if(NOT OZU_TEST_PRECOMPILED_HEADERS OR OZU_PRECOMPILED_HEADERS OR NOT TARGET ozu_test_framework_pch)
    return()
  endif()
  if(target STREQUAL "ozu_test_framework_pch")
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM ozu_test_framework_pch)
    # Programs compile as position-independent executables, the header's
    # target as a library: gcc refuses the header across the two. Qt's
    # programs already compile with -fPIC (Qt asks for it).
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
endfunction()

# Targets defined in <dir> and the folders below it.
function(ozu_targets_below dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    ozu_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(ozu_speed_up_targets)
  ozu_targets_below(${PROJECT_SOURCE_DIR} targets)
  if(TARGET ozu_test_framework_pch AND NOT OZU_OPTIMIZE_TESTS)
    target_compile_options(ozu_test_framework_pch PRIVATE -O0)
  endif()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target STREQUAL "ozu_test_framework_pch")
      ozu_precompile_test_framework(${target})
      continue()
    endif()
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    ozu_linked_targets(${target} linked)
    # The code under test is optimised in the libraries; a test program's own
    # sources (assertions, fixtures, tables of cases) compile at -O0, which
    # costs them 40 % less CPU. -O1 saved nothing over -O2 for them.
    if("GTest::gtest" IN_LIST linked AND type STREQUAL "EXECUTABLE" AND NOT OZU_OPTIMIZE_TESTS)
      target_compile_options(${target} PRIVATE -O0)
    endif()
    if("GTest::gtest" IN_LIST linked AND type STREQUAL "EXECUTABLE")
      ozu_precompile_test_framework(${target})
      # ctest starts a test program once per suite or test, close to nine
      # hundred times per tree: a program at a fixed address leaves the
      # loader no relocations of its own to apply, and a short widget test
      # took 6 % less CPU.
      target_link_options(${target} PRIVATE -no-pie)
      set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE ozu_test_compile)
    endif()
    # One source gains nothing from precompiling or batching.
    if(count LESS 2)
      continue()
    endif()
    if(OZU_PRECOMPILED_HEADERS)
      ozu_precompile_third_party(${target} "${linked}")
    endif()
    if(OZU_UNITY_BUILD)
      ozu_unity_batches(${target})
    endif()
  endforeach()
endfunction()
