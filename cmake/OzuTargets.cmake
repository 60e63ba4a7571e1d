# Helpers that keep the per-directory CMake files short.
#
# A library is the set of .cpp files found below its source directories;
# adding a file to one of them needs no CMake edit (the globs are re-checked
# at every build).

# ozu_sources(<out-var> <dir>...) collects the .cpp files below each directory.
function(ozu_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The head focus motor sits among the camera classes but runs over the FTDI
# stand-in, which itself needs the foundation: its sources (and tests) build
# with kvostd_hw, not with the foundation.
set(ozu_focus_motor_sources_regex "/kvostd/camera/property/focus_vexa_vizo_head[^/]*\\.cpp$")
# The concrete camera devices need the vendor-library driver, the video
# capture and the head focus motor, so they build apart from the foundation
# (and so do their tests); so do the camera modules over them and the
# module handle.
set(ozu_camera_devices_sources_regex "/kvostd/camera/(device/(vizo_base|vexa_vizo_[a-z]+|generic)|module/[a-z_]+|camera_module)[^/]*\\.cpp$")

# ozu_test_executable(<name> DIRS <dir>... LIBS <target>...
#                     [MATCHING <regex>] [EXCLUDE <regex>] [EACH_TEST])
# One GoogleTest executable from the test sources below DIRS (only those
# whose path matches MATCHING, none whose path matches EXCLUDE); nothing is
# created while those folders hold no test yet. Its tests run one process per
# test suite (see ozu_discover_suites); EACH_TEST runs one per test, for
# programs of long tests whose costs ctest should weigh one by one.
function(ozu_test_executable name)
  cmake_parse_arguments(arg "EACH_TEST" "MATCHING;EXCLUDE" "DIRS;LIBS" ${ARGN})
  ozu_sources(files ${arg_DIRS})
  if(arg_MATCHING)
    list(FILTER files INCLUDE REGEX "${arg_MATCHING}")
  endif()
  if(arg_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  if(NOT files)
    return()
  endif()
  add_executable(${name} ${files})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} ozu_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(arg_EACH_TEST)
    ozu_discover_tests(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    ozu_discover_suites(${name})
  endif()
endfunction()

# ozu_discover_suites(<target>)
# Registers one ctest test per test suite of the target, named
# "<target>:<suite>.*", listed when ctest runs (like ozu_discover_tests).
# Starting a test program costs a sanitizer build a third of a second of
# loading, mapping and symbolizer set-up; most of our tests take less than
# that, so a suite's tests share one process. gtest still reports each test,
# and a failure names the test in ctest's output log.
function(ozu_discover_suites target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${script} CONTENT
"set(ozu_exe [==[$<TARGET_FILE:${target}>]==])
set(ozu_target [==[${target}]==])
set(ozu_list [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt]==])
set(ozu_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ozu_cmake [==[${CMAKE_COMMAND}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/OzuSuiteTests.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# ozu_discover_tests(<target> [<gtest_discover_tests argument>...])
# Registers the target's tests with ctest under names that stay the same from
# build to build: parameters and types never appear as printed values (a
# printed struct is a dump of its memory bytes).
function(ozu_discover_tests target)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    NO_PRETTY_TYPES
    ${ARGN})
endfunction()

# ozu_test_cost(<target> <seconds> [MATCHING <regex>])
# Gives the target's tests (those whose name matches MATCHING) a COST of about
# their run time in seconds. ctest starts costly tests first; without a cost
# history of its own (a fresh clone, as on CI) it would start the tests in the
# order they are declared, and a whole-program run declared near the end would
# keep one core waiting for it alone after everything else had ended. Call it
# after the target's tests are discovered, for tests of five seconds or more.
# For a program run per suite MATCHING sees "<target>:<suite>.*".
function(ozu_test_cost target seconds)
  cmake_parse_arguments(arg "" "MATCHING" "" ${ARGN})
  ozu_test_property_rule(${target} "${arg_MATCHING}" "COST ${seconds}")
endfunction()

# ozu_test_streams_frames(<target> [MATCHING <regex>] [SLOTS <n>])
# Marks the target's tests (those whose name matches MATCHING) as keeping a
# simulated camera streaming full-size frames for long: each takes one slot
# of the resource "frames", or SLOTS of them (at most two) for a whole
# program that streams and shows them. scripts/test gives ctest one or two
# such slots per core, and two at least, so that these tests, whose frame
# waits are bounded in program time, do not starve each other of the
# processor on a small machine; the other tests fill the remaining jobs.
# Without a resource file (a plain ctest) the mark has no effect.
function(ozu_test_streams_frames target)
  cmake_parse_arguments(arg "" "MATCHING;SLOTS" "" ${ARGN})
  if(NOT arg_SLOTS)
    set(arg_SLOTS 1)
  endif()
  ozu_test_property_rule(${target} "${arg_MATCHING}" "RESOURCE_GROUPS frames:${arg_SLOTS}")
endfunction()

# ozu_test_property_rule(<target> <regex> "<property> <value>")
# Sets a property on the target's tests whose name matches the regex (all of
# them for an empty one). The tests are known only when ctest runs (they are
# discovered then): a script included after the discovery applies the rules.
function(ozu_test_property_rule target regex property_and_value)
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT regex)
    set(regex ".")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_test_properties.cmake)
  get_property(rules GLOBAL PROPERTY ozu_test_property_rules_${target})
  if(NOT rules)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
  string(APPEND rules "  if(test MATCHES [==[${regex}]==])\n"
                      "    set_tests_properties(\"\${test}\" PROPERTIES ${property_and_value})\n"
                      "  endif()\n")
  set_property(GLOBAL PROPERTY ozu_test_property_rules_${target} "${rules}")
  file(WRITE ${script} "foreach(test IN LISTS ${target}_TESTS)\n${rules}endforeach()\n")
endfunction()
