# Run after a test executable links (cmake -P): lists its tests and writes OUT, a CTest file with
# one test per GoogleTest suite (`--gtest_filter=Suite.*`; the long sweeps one per test). One
# process per suite, not per test: under the sanitizers every process start costs about half a
# CPU-second.
#
#   -D EXE=<executable> -D OUT=<file> -D WORKDIR=<dir> -D LABEL=<label>
#   -D LONG_SUITES=<suite,suite,...>  (these get the label "long")
#   -D COST=<seconds>  (optional: the CTest cost of each unit suite)
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${EXE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 120
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()
string(REPLACE "," ";" long_suites "${LONG_SUITES}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  # Suite lines start in column one and end in "." (a typed or parameterised suite may carry a
  # "# TypeParam = ..." comment after it); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  elseif(suite AND line MATCHES "^  ([^ #]+)")
    list(APPEND "tests_of_${suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${EXE} lists no tests")
endif()
set(content "")
macro(add_one name filter label)
  string(APPEND content
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${label}]==] WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
endmacro()
foreach(suite IN LISTS suites)
  # A parameterised suite is listed as Prefix/Suite: its label is that of Suite.
  string(REGEX REPLACE "^.*/" "" base "${suite}")
  set(label "${LABEL}")
  if(base IN_LIST long_suites)
    set(label long)
  endif()
  if(label STREQUAL "long")
    # The long sweeps run a test a process: each takes seconds to minutes, and two cores are
    # best kept busy by many parts.
    foreach(test IN LISTS "tests_of_${suite}")
      add_one("${suite}.${test}" "${suite}.${test}" long)
    endforeach()
  else()
    add_one("${suite}" "${suite}.*" "${label}")
    if(COST)
      string(APPEND content "set_tests_properties([==[${suite}]==] PROPERTIES COST ${COST})\n")
    endif()
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
