include(GoogleTest)

# Test code is compiled for build speed: optimising and describing the test
# bodies (gtest macros expand to a lot) costs more than half of the release
# build, while the engine libraries they test keep the release flags. The
# sanitizer flavour likewise optimises its libraries a little, its test
# bodies not at all.
set(KEL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O0 -g0> $<$<CONFIG:Debug>:-O0>)
# Coverage instrumentation steers the fuzzers through the libraries; test
# bodies and test data writers have no use for it.
set(KEL_NO_COVERAGE_OPTIONS "")
if(KEL_FUZZ)
  set(KEL_NO_COVERAGE_OPTIONS -fno-sanitize=fuzzer-no-link)
  list(APPEND KEL_TEST_COMPILE_OPTIONS ${KEL_NO_COVERAGE_OPTIONS})
endif()

# Sanitizer builds start a process per test case at a high fixed cost (the
# sanitizer runtimes, leak check at exit). With KEL_TEST_SHARDS > 0 each test
# program instead runs as that many CTest entries, each a gtest shard; every
# case still runs, and a failure names its case in the shard's output.
set(KEL_TEST_SHARDS 0 CACHE STRING "CTest entries per test program (0: one per test case)")

# kel_register_tests(<program> LABEL <label> [WAITING] [RESOURCE_LOCK <lock>] [COST <n>]
#                    [SHARDS <n>] [ENVIRONMENT <vars...>] [SANITIZER_SKIPS <patterns...>])
# Each entry takes two "cores" slots of the ctest resource spec that
# scripts/test.sh gives (two per core); WAITING entries, which mostly wait
# on engines and real-time audio, take one and an "engines" slot, so two of
# them run beside a busy one on two cores (without a spec file ctest
# ignores the slots). COST: ctest starts costlier entries first.
# SHARDS: this program's entries in the sharded (sanitizer) run instead of
# KEL_TEST_SHARDS. SANITIZER_SKIPS: gtest filter patterns (Suite.Case,
# Suite.*) of cases the sanitizer run leaves to the release run.
function(kel_register_tests name)
  cmake_parse_arguments(KR "WAITING" "LABEL;RESOURCE_LOCK;COST;SHARDS" "ENVIRONMENT;SANITIZER_SKIPS" ${ARGN})
  set(props LABELS ${KR_LABEL})
  if(KR_WAITING)
    list(APPEND props RESOURCE_GROUPS "cores:1,engines:1")
  else()
    list(APPEND props RESOURCE_GROUPS cores:2)
  endif()
  if(KR_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${KR_RESOURCE_LOCK})
  endif()
  if(KR_COST)
    list(APPEND props COST ${KR_COST})
  endif()
  set(shards ${KEL_TEST_SHARDS})
  if(KR_SHARDS AND shards GREATER 0)
    set(shards ${KR_SHARDS})
  endif()
  # Tests run side by side, several of them (and their engines' training
  # programs) doing matrix work: a BLAS thread per core in each, spinning
  # while it waits, starves the others (a training then took minutes).
  list(APPEND KR_ENVIRONMENT OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1)
  if(KR_SANITIZER_SKIPS AND KEL_SANITIZE)
    list(JOIN KR_SANITIZER_SKIPS ":" skips)
    list(APPEND KR_ENVIRONMENT "GTEST_FILTER=-${skips}")
  endif()
  if(shards GREATER 0)
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      set(entry ${name}_shard${i}of${shards})
      add_test(NAME ${entry} COMMAND ${name})
      set_tests_properties(${entry} PROPERTIES ${props} TIMEOUT 1500
        ENVIRONMENT "${KR_ENVIRONMENT};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    if(KR_ENVIRONMENT)
      list(APPEND props ENVIRONMENT "${KR_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name} PROPERTIES ${props}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# The test framework's headers are most of a test file's compile time. In the
# sanitizer flavour they are precompiled once, in this holder program, and
# every test program reuses that header; in the release flavour loading it
# into every unity batch cost more than the batches spent parsing.
set(KEL_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
function(kel_test_pch_holder)
  if(TARGET kel_test_pch OR NOT KEL_SANITIZE)
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/kel_test_pch.cpp "int main() { return 0; }\n")
  add_executable(kel_test_pch ${PROJECT_BINARY_DIR}/kel_test_pch.cpp)
  target_link_libraries(kel_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(kel_test_pch PRIVATE ${KEL_TEST_COMPILE_OPTIONS})
  target_precompile_headers(kel_test_pch PRIVATE ${KEL_TEST_PCH_HEADERS})
endfunction()

# kel_test_pch(<program>): the shared framework header, where there is one.
function(kel_test_pch name)
  kel_test_pch_holder()
  if(TARGET kel_test_pch)
    target_precompile_headers(${name} REUSE_FROM kel_test_pch)
  endif()
endfunction()

# The engine's seams hold nothing until kelmond's start-up fills them. A
# program that links a library with seams but not the engine's installer
# (test, benchmark and fuzz programs) gets the test support's stand-ins,
# installed before main: an object library per seam-owning library.
set(KEL_STANDIN_LIBS server frontend lm match vocab handlers)

# The targets a target links, directly or through others.
function(kel_link_closure out)
  set(seen "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo lib)
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# kel_link_standins(<target>): after the target's own links are set, adds
# the stand-ins of every seam-owning library it reaches.
function(kel_link_standins name)
  get_target_property(libs ${name} LINK_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  kel_link_closure(reached ${libs})
  foreach(lib ${KEL_STANDIN_LIBS})
    if(lib IN_LIST reached AND TARGET ${lib}_standins)
      target_link_libraries(${name} PRIVATE ${lib}_standins)
    endif()
  endforeach()
endfunction()

# Test files per unity unit of a test program (see kel_test).
set(KEL_TEST_UNITY_BATCH 24 CACHE STRING "Test files per unity unit of a test program")

# kel_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [NO_STANDINS])
# One gtest program; every test case in it carries the subsystem label.
# NO_STANDINS: the program fills the seams itself.
function(kel_test name)
  cmake_parse_arguments(KT "NO_STANDINS" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT KT_NO_STANDINS)
    kel_link_standins(${name})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${KEL_TEST_COMPILE_OPTIONS})
  kel_test_pch(${name})
  # Test files are compiled two dozen at a time: the test framework's
  # headers, and the templates each file instantiates again, are most of a
  # file's cost (12 instead of 6 took a fifth off the tests' compile time,
  # 24 instead of 12 about a fifth of g++'s again). Helpers of different
  # files in one program therefore need names of their own.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KEL_TEST_UNITY_BATCH})
  kel_register_tests(${name} LABEL ${KT_LABEL} ENVIRONMENT "KEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Each fuzz target runs its corpus and then mutates for at most this many
# seconds (or its run count): a smoke run that keeps the whole suite within
# the CI budget. Longer campaigns run the targets by hand.
set(KEL_FUZZ_SECONDS 15 CACHE STRING "Time limit of each fuzz target's CTest run")

# kel_fuzz(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir> [FINDINGS <dir>])
# A libFuzzer target plus a short CTest run over its seed corpus. The run's
# crash, leak and timeout inputs go to FINDINGS (default: <name>_findings in
# the build tree), never beside the sources.
function(kel_fuzz name)
  cmake_parse_arguments(KF "" "CORPUS;RUNS;FINDINGS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KF_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${KF_LIBS})
  if(NOT KF_RUNS)
    set(KF_RUNS 20000)
  endif()
  if(NOT KF_FINDINGS)
    set(KF_FINDINGS ${CMAKE_CURRENT_BINARY_DIR}/${name}_findings)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${work}' '${KF_FINDINGS}' && '$<TARGET_FILE:${name}>' -runs=${KF_RUNS} -max_total_time=${KEL_FUZZ_SECONDS} -artifact_prefix='${KF_FINDINGS}/' '${work}' '${KF_CORPUS}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300 RESOURCE_GROUPS cores:2)
endfunction()

# kel_unity(<target>): compile the target's sources up to KEL_UNITY_BATCH per
# unit. The engine libraries, the fixture writers and the test fixtures are
# built this way: each source parses much the same headers and instantiates
# much the same templates, and compiling them one by one was most of the CI
# build. 32 measured best: smaller batches cost more, larger ones gained
# nothing. Any other source of the library may share a source's unit (the
# batches shift as files come and go), so:
# - file-local names (anonymous namespace, static, namespace-scope const,
#   aliases) are distinct within the library, overloads included: a
#   same-named helper of another file is a redefinition at best and a
#   silently better overload at worst;
# - a using-directive or macro reaches the sources after it in its unit;
# - a library object holds several sources, so whatever any of them calls
#   must be in the library's link dependencies.
set(KEL_UNITY_BATCH 32 CACHE STRING "Sources per unity unit of the engine libraries")
function(kel_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KEL_UNITY_BATCH})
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
  kel_unity(${name})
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
