include(GoogleTest)

# Test code is compiled for build speed: optimising and describing the test
# bodies (gtest macros expand to a lot) costs more than half of the release
# build, while the engine libraries they test keep the release flags.
set(KEL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O0 -g0>)
# Coverage instrumentation steers the fuzzers through the libraries; test
# bodies and test data writers have no use for it.
set(KEL_NO_COVERAGE_OPTIONS "")
if(KEL_FUZZ)
  set(KEL_NO_COVERAGE_OPTIONS -fno-sanitize=fuzzer-no-link)
  list(APPEND KEL_TEST_COMPILE_OPTIONS ${KEL_NO_COVERAGE_OPTIONS})
endif()

# kel_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One gtest program; every test case in it carries the subsystem label.
function(kel_test name)
  cmake_parse_arguments(KT "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${KEL_TEST_COMPILE_OPTIONS})
  # The test framework's headers are most of a test file's compile time.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${KT_LABEL} ENVIRONMENT "KEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# kel_fuzz(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# A libFuzzer target plus a short CTest run over its seed corpus.
function(kel_fuzz name)
  cmake_parse_arguments(KF "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KF_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${KF_LIBS})
  if(NOT KF_RUNS)
    set(KF_RUNS 20000)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${work}' && '$<TARGET_FILE:${name}>' -runs=${KF_RUNS} -max_total_time=60 '${work}' '${KF_CORPUS}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# kel_subsystem(<name> DEPS <targets...>)
# The library of one engine/<name>/ directory: every .cpp in it, headers
# included as "<name>/file.h".
function(kel_subsystem name)
  cmake_parse_arguments(KS "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/engine)
  target_link_libraries(${name} PUBLIC ${KS_DEPS})
endfunction()

# kel_subsystem_tests(<label> LIBS <targets...>): every *_test.cpp of the
# current directory in one program labelled <label>.
function(kel_subsystem_tests label)
  cmake_parse_arguments(KST "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  kel_test(${label}_tests LABEL ${label} SOURCES ${tests} LIBS ${KST_LIBS} test_fixtures)
endfunction()
