# Run by ctest (through a test include file written by ozu_discover_suites):
# registers one test per test suite of a test program, so that the suite's
# tests share one process. Expects ozu_exe, ozu_target, ozu_list (the cached
# list of suites), ozu_workdir and ozu_cmake (the cmake program).
#
# Each test named "<program>:<suite>.*" runs the program with the filter
# "<suite>.*"; the program's name keeps a suite of the same name in another
# program apart.

if(NOT EXISTS "${ozu_exe}")
  # Not built (yet): ctest reports the missing program as a failed test.
  add_test("${ozu_target}:NOT_BUILT" "${ozu_exe}")
  set(${ozu_target}_TESTS "${ozu_target}:NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${ozu_list}" OR "${ozu_exe}" IS_NEWER_THAN "${ozu_list}")
  # Widget test programs make their application before listing.
  execute_process(COMMAND "${ozu_cmake}" -E env QT_QPA_PLATFORM=offscreen "${ozu_exe}" --gtest_list_tests
    WORKING_DIRECTORY "${ozu_workdir}"
    OUTPUT_VARIABLE listed ERROR_QUIET
    RESULT_VARIABLE listed_result
    TIMEOUT 60)
  set(suites)
  if(listed_result EQUAL 0)
    string(REPLACE "\n" ";" lines "${listed}")
    foreach(line IN LISTS lines)
      # Suite lines end with the dot, followed by a comment for typed and
      # parameterised suites; test lines are indented; anything else is what
      # the program printed itself.
      if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
        list(APPEND suites "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  if(NOT suites)
    # A program that cannot list its tests runs whole, so that its failure
    # shows as a failed test instead of a silently missing one.
    file(REMOVE "${ozu_list}")
    add_test("${ozu_target}:LISTING_FAILED" "${ozu_exe}")
    set_tests_properties("${ozu_target}:LISTING_FAILED" PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" WORKING_DIRECTORY "${ozu_workdir}")
    set(${ozu_target}_TESTS "${ozu_target}:LISTING_FAILED")
    return()
  endif()
  string(REPLACE ";" "\n" text "${suites}")
  file(WRITE "${ozu_list}" "${text}\n")
endif()

file(STRINGS "${ozu_list}" suites)
set(${ozu_target}_TESTS)
foreach(suite IN LISTS suites)
  set(name "${ozu_target}:${suite}.*")
  add_test("${name}" "${ozu_exe}" "--gtest_filter=${suite}.*")
  set_tests_properties("${name}" PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" WORKING_DIRECTORY "${ozu_workdir}")
  list(APPEND ${ozu_target}_TESTS "${name}")
endforeach()
