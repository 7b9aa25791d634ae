# Build conventions of the project: two configurations from one tree.
#  - Windows (mingw-w64 toolchain, build/): every library, tests run under Wine.
#  - native (clang, build-native/): the portable libraries only, with ASan and
#    UBSan, their tests, fuzzers; build-bench/ is the same without sanitizers.

option(ACC_SANITIZE "Build the native configuration with ASan and UBSan" ON)
option(ACC_FUZZ "Build libFuzzer targets (native clang only)" ON)
option(ACC_BENCH "Build benchmarks" OFF)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
endif()
# Our own checks stay on in every build.
set(CMAKE_C_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2" CACHE STRING "" FORCE)

set(ACC_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ACC_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${ACC_BIN_DIR})

set(ACC_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(ACC_SOURCE_ROOT ${ACC_SOURCE_ROOT} ABSOLUTE)

if(ACC_WINDOWS)
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  set(ACC_FUZZ OFF)
else()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(ACC_FUZZ OFF)
  endif()
  if(ACC_SANITIZE)
    set(ACC_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
    add_compile_options(${ACC_SAN_FLAGS})
    add_link_options(${ACC_SAN_FLAGS})
    # Code and tests that behave otherwise under the sanitizers say so by this flag.
    add_compile_definitions(ACC_SANITIZED=1)
    if(ACC_FUZZ)
      # Coverage for libFuzzer in every object; the fuzzer main is linked only into fuzz targets.
      add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
  else()
    set(ACC_FUZZ OFF)
  endif()
endif()

set(ACC_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# acc_add_library(name [PORTABLE] SOURCES ... [DEPS ...] [INCLUDES ...])
# A PORTABLE library builds in both configurations; others only for Windows.
function(acc_add_library name)
  cmake_parse_arguments(A "PORTABLE" "" "SOURCES;DEPS;INCLUDES" ${ARGN})
  if(NOT ACC_WINDOWS AND NOT A_PORTABLE)
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ACC_WARNINGS})
  target_include_directories(${name} PUBLIC ${ACC_SOURCE_ROOT} ${CMAKE_BINARY_DIR}/generated ${A_INCLUDES})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# acc_add_test(name LABEL label [PORTABLE] [SERIAL] [TIMEOUT s] SOURCES ... [DEPS ...])
# One ctest entry per test executable. PORTABLE tests also build natively.
# SERIAL tests never run beside another SERIAL test (shared named objects, ports).
function(acc_add_test name)
  cmake_parse_arguments(A "PORTABLE;SERIAL;NO_GTEST_MAIN" "LABEL;TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ACC_WINDOWS AND NOT A_PORTABLE)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ACC_WARNINGS})
  target_include_directories(${name} PRIVATE ${ACC_SOURCE_ROOT} ${ACC_SOURCE_ROOT}/tests ${CMAKE_BINARY_DIR}/generated)
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE acc_portable_testsupport)
  if(ACC_WINDOWS)
    target_link_libraries(${name} PRIVATE acc_testsupport)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(env "ACC_SOURCE_ROOT=${ACC_SOURCE_ROOT};ACC_BIN_DIR=${ACC_BIN_DIR};ACC_PYTHON=${ACC_PYTHON}" ${A_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
  if(A_SERIAL)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK acc_serial)
  endif()
endfunction()

# acc_add_fuzzer(name SOURCES ... [DEPS ...] CORPUS dir [LABEL label] [SECONDS n])
# Native only. ctest runs it briefly over its seed corpus; scripts/fuzz runs it longer.
function(acc_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS;LABEL;SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ACC_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${ACC_SOURCE_ROOT} ${ACC_SOURCE_ROOT}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT A_SECONDS)
    set(A_SECONDS 10)
  endif()
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      ${ACC_SOURCE_ROOT}/scripts/lib/run-fuzzer $<TARGET_FILE:${name}> ${A_CORPUS} ${work} ${A_SECONDS})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL};fuzz" TIMEOUT 300)
endfunction()

# acc_add_bench(name SOURCES ... [DEPS ...]): a benchmark program, built in the native
# configurations: optimised in build-bench for scripts/bench, and in build-native for the
# suite's short runs of every benchmark (acc_add_bench_run).
function(acc_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(ACC_WINDOWS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${ACC_SOURCE_ROOT} ${ACC_SOURCE_ROOT}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

# acc_add_bench_run(name [WINDOWS] [TIMEOUT s] [ENVIRONMENT ...]): the suite's entry bench_<name>
# runs scripts/bench.d/<name> --quick, the benchmark's short form, on the programs of this
# configuration (the native one, or with WINDOWS the Windows one). It fails when the
# benchmark does not run or the work it timed gave a wrong result, never on a figure.
function(acc_add_bench_run name)
  cmake_parse_arguments(A "WINDOWS" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(ACC_BENCH OR (A_WINDOWS AND NOT ACC_WINDOWS) OR (NOT A_WINDOWS AND ACC_WINDOWS))
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  acc_add_script_test(bench_${name} LABEL bench PORTABLE TIMEOUT ${A_TIMEOUT}
    COMMAND ${ACC_SOURCE_ROOT}/scripts/bench.d/${name} --quick ENVIRONMENT ${A_ENVIRONMENT})
endfunction()

# acc_add_script_test(name LABEL label [PORTABLE] [SERIAL] [TIMEOUT s] COMMAND args... [DEPENDS targets...])
# A Linux-side test driver (a python3 script, say) that runs our programs and checks
# them with tools we did not write. In the Windows configuration it starts Windows
# programs through $ACC_WINE_RUN (Wine with the project prefix); Wine cannot hand a
# Linux child's output or exit code back to a Windows test, so the driver lives here.
function(acc_add_script_test name)
  cmake_parse_arguments(A "PORTABLE;SERIAL" "LABEL;TIMEOUT" "COMMAND;DEPENDS;ENVIRONMENT" ${ARGN})
  if(NOT ACC_WINDOWS AND NOT A_PORTABLE)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # ACC_TEST_TIMEOUT: a driver ends itself before ctest kills it outright (acctest.end_before_timeout).
  set(env "ACC_SOURCE_ROOT=${ACC_SOURCE_ROOT};ACC_BIN_DIR=${ACC_BIN_DIR};ACC_PYTHON=${ACC_PYTHON};ACC_WINE_RUN=${ACC_SOURCE_ROOT}/scripts/lib/wine-run;ACC_WINDOWS=$<BOOL:${ACC_WINDOWS}>;ACC_TEST_TIMEOUT=${A_TIMEOUT}" ${A_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
  if(A_SERIAL)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK acc_serial)
  endif()
endfunction()
