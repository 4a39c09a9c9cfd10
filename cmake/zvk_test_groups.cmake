# Run as a script once a test program has linked: lists the program's tests
# and writes the CTest entries that run them, a suite (or a slice of a large
# suite) per process. A sanitizer test program costs about a second of CPU
# just to start and end, which one process per test paid some 2,600 times a
# run; a slice keeps the process count low while a failure still names a
# handful of tests, and CTest still spreads the slices over every core.
#
# Inputs (-D): TEST_EXECUTABLE, OUT_FILE, GROUP_SIZE, TIMEOUT, LABEL, LOCK,
# COST, WORKING_DIRECTORY, DISCOVERY_TIMEOUT.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
  TIMEOUT ${DISCOVERY_TIMEOUT})
if(NOT result EQUAL 0)
  file(REMOVE "${OUT_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# The comments after a parameterised test name print its parameter, which may
# hold anything (semicolons and brackets included): drop them before the
# listing becomes a CMake list.
string(REGEX REPLACE "[ ]*#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "[" "" listing "${listing}")
string(REPLACE "]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

get_filename_component(program "${TEST_EXECUTABLE}" NAME_WE)
set(script "")
set(suite "")
set(slice "")
set(slice_count 0)
set(slice_index 0)
set(suite_count 0)
set(entries 0)

# A whole suite runs as Suite.*; a slice of a large suite names its tests.
macro(zvk_flush_slice whole)
  if(slice_count GREATER 0)
    if(${whole})
      set(filter "${suite}.*")
      set(name "${program}:${suite}")
    elseif(slice_count EQUAL 1)
      set(filter "${slice}")
      set(name "${program}:${slice}")
    else()
      math(EXPR slice_index "${slice_index} + 1")
      string(REPLACE ";" ":" filter "${slice}")
      set(name "${program}:${suite}:${slice_index}")
    endif()
    # The program's limit is a safety net for its slowest test; the rest of a
    # slice are the quick kind and get a minute each beside it.
    math(EXPR limit "${TIMEOUT} + 60 * (${slice_count} - 1)")
    string(APPEND script
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${limit}"
      " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
    if(COST)
      string(APPEND script " COST ${COST}")
    endif()
    if(LOCK)
      string(APPEND script " RESOURCE_LOCK [==[${LOCK}]==]")
    endif()
    string(APPEND script ")\n")
    math(EXPR entries "${entries} + 1")
    set(slice "")
    set(slice_count 0)
  endif()
endmacro()

# Whole suites go out as one entry when they fit; only a suite larger than a
# slice is cut, and then into slices of even size.
set(suite_tests "")
macro(zvk_flush_suite)
  if(suite_count GREATER 0)
    if(suite_count LESS_EQUAL GROUP_SIZE)
      set(slice "${suite_tests}")
      set(slice_count ${suite_count})
      zvk_flush_slice(TRUE)
    else()
      math(EXPR slices "(${suite_count} + ${GROUP_SIZE} - 1) / ${GROUP_SIZE}")
      math(EXPR per_slice "(${suite_count} + ${slices} - 1) / ${slices}")
      set(slice_index 0)
      foreach(test IN LISTS suite_tests)
        list(APPEND slice "${test}")
        math(EXPR slice_count "${slice_count} + 1")
        if(slice_count EQUAL per_slice)
          zvk_flush_slice(FALSE)
        endif()
      endforeach()
      zvk_flush_slice(FALSE)
    endif()
  endif()
  set(suite_tests "")
  set(suite_count 0)
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    zvk_flush_suite()
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    set(test "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT test MATCHES "^DISABLED_")
      list(APPEND suite_tests "${suite}.${test}")
      math(EXPR suite_count "${suite_count} + 1")
    endif()
  endif()
endforeach()
zvk_flush_suite()

if(entries EQUAL 0)
  file(REMOVE "${OUT_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests")
endif()
file(WRITE "${OUT_FILE}" "${script}")
