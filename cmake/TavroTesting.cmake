# tavro_add_test(NAME name SOURCES files... LIBS libs... [LABELS labels...])
# One GoogleTest binary whose cases are registered with ctest one by one. Binaries labelled "threaded" also
# join the target threaded_tests, which the ThreadSanitizer pass builds alone.
function(tavro_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY TAVRO_THREADED_TESTS ${T_NAME})
  endif()
endfunction()
