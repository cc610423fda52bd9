# tavro_add_fuzz_target(NAME name SOURCES files... LIBS libs...)
# One parser's fuzz target: the sources define LLVMFuzzerTestOneInput. With TAVRO_FUZZ (clang) it links
# libFuzzer; otherwise it links our replay driver and runs every file of fuzz/corpus/<name>/ as a ctest case,
# so the corpus also replays under the sanitizer pass.
option(TAVRO_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)

if(TAVRO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(tavro_add_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(TAVRO_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${F_NAME} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_driver.cpp)
    add_test(NAME fuzz_replay_${F_NAME}
      COMMAND ${F_NAME} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${F_NAME})
    tavro_test_timeout(timeout)
    set_tests_properties(fuzz_replay_${F_NAME} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
  endif()
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()
