# Every ctest case has a time limit, so a hang fails fast instead of stalling the run: a few times the length of
# the slowest ordinary case (about 11 s, the whole program's start and stop), and four times that under the
# sanitizers, which run the same code several times slower.
set(TAVRO_TEST_TIMEOUT 60 CACHE STRING "Default time limit of one ctest case, in seconds")
if(TAVRO_SANITIZE OR TAVRO_TSAN)
  set(TAVRO_TIMEOUT_SCALE 4)
else()
  set(TAVRO_TIMEOUT_SCALE 1)
endif()

# tavro_test_timeout(out [seconds]): the time limit for a case of normally seconds (default TAVRO_TEST_TIMEOUT),
# scaled for the sanitizer builds.
function(tavro_test_timeout out)
  set(seconds ${TAVRO_TEST_TIMEOUT})
  if(ARGC GREATER 1)
    set(seconds ${ARGV1})
  endif()
  math(EXPR scaled "${seconds} * ${TAVRO_TIMEOUT_SCALE}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# tavro_add_test(NAME name SOURCES files... LIBS libs... [LABELS labels...] [SERIAL] [TIMEOUT seconds])
# One GoogleTest binary whose cases are registered with ctest one by one, each with the time limit above (or
# TIMEOUT where a case needs longer). Binaries labelled "threaded" also join the target threaded_tests, which
# the ThreadSanitizer pass builds alone.
function(tavro_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  tavro_test_timeout(timeout ${T_TIMEOUT})
  set(properties TIMEOUT ${timeout})
  # SERIAL: the cases run with no other test beside them (private X servers race for display numbers).
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY TAVRO_THREADED_TESTS ${T_NAME})
  endif()
endfunction()
