# The per-suite registration, run by ctest over stand-in test programs: each
# listed suite becomes one test with its filter, and a program that cannot
# list its tests, or is missing, still shows as a test that does not pass.
#
#   cmake -DOZU_SUITE_TESTS=<OzuSuiteTests.cmake> -DOZU_CTEST=<ctest> -DOZU_WORK_DIR=<folder> -P suite_tests_test.cmake

set(dir "${OZU_WORK_DIR}/suite_tests")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
# What a test program prints for --gtest_list_tests, with the line gtest's
# own main prints first, a typed and a parameterised suite. Run otherwise, it
# passes only with the filter of one of its suites.
file(WRITE "${dir}/listing" [=[
Running main() from ./googletest/src/gtest_main.cc
PlainTest.
  first
  second
Typed/0.  # TypeParam = int
  holds
Cases/ParamTest.
  each/0  # GetParam() = 1
  each/1  # GetParam() = 2
]=])
file(WRITE "${dir}/good" [=[#!/bin/sh
case "$*" in
  --gtest_list_tests) cat "$(dirname "$0")/listing" ;;
  "--gtest_filter=PlainTest.*"|"--gtest_filter=Typed/0.*"|"--gtest_filter=Cases/ParamTest.*") ;;
  *) echo "unexpected arguments: $*"; exit 1 ;;
esac
]=])
file(WRITE "${dir}/broken" "#!/bin/sh\necho 'cannot start' >&2\nexit 3\n")
file(CHMOD "${dir}/good" "${dir}/broken" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(testfile)
foreach(program good broken missing)
  string(APPEND testfile
    "set(ozu_exe [==[${dir}/${program}]==])\n"
    "set(ozu_target ${program}_tests)\n"
    "set(ozu_list [==[${dir}/${program}_suites.txt]==])\n"
    "set(ozu_workdir [==[${dir}]==])\n"
    "set(ozu_cmake [==[${CMAKE_COMMAND}]==])\n"
    "include([==[${OZU_SUITE_TESTS}]==])\n")
endforeach()
file(WRITE "${dir}/CTestTestfile.cmake" "${testfile}")

execute_process(COMMAND "${OZU_CTEST}" --output-on-failure WORKING_DIRECTORY "${dir}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${dir}")

set(failures)
foreach(expected
    "good_tests:PlainTest\\.\\* \\.+ +Passed"
    "good_tests:Typed/0\\.\\* \\.+ +Passed"
    "good_tests:Cases/ParamTest\\.\\* \\.+ +Passed"
    "broken_tests:LISTING_FAILED \\.+\\*\\*\\*Failed"
    "missing_tests:NOT_BUILT \\.+\\*\\*\\*Not Run"
    "3 tests passed, 2 tests failed out of 5|60% tests passed, 2 tests failed out of 5")
  if(NOT output MATCHES "${expected}")
    list(APPEND failures "expected ${expected}")
  endif()
endforeach()
if(result EQUAL 0)
  list(APPEND failures "ctest passed although two programs did not run")
endif()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}\nctest printed:\n${output}")
endif()
