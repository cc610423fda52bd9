# tavro_add_test(NAME name SOURCES files... LIBS libs... [LABELS labels...])
# One GoogleTest binary whose cases are registered with ctest one by one. Binaries labelled "threaded" also
# join the target threaded_tests, which the ThreadSanitizer pass builds alone.
function(tavro_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # SERIAL: the cases run with no other test beside them (private X servers race for display numbers).
  set(properties RUN_SERIAL FALSE)
  if(T_SERIAL)
    set(properties RUN_SERIAL TRUE)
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
