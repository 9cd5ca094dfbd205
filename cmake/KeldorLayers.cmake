# Layer, test and benchmark helpers.
#
# keldor_layer(NAME DIR dir [DEPS layer...])
#   Creates the static library NAME from dir/CMakeLists.txt, which adds its
#   sources with target_sources(${KELDOR_LAYER} PRIVATE ...). Headers are
#   included by their path from the source root ("ubx/base/Allocator.hpp");
#   a layer's include root holds only its own directory and those of its
#   DEPS, so a layer cannot include the headers of a layer above it.
#
# keldor_test(NAME name SOURCES file... [DEPS target...] [CONCURRENCY] [OPTIMIZED])
#   A GoogleTest executable of the current layer, discovered by ctest with
#   the label "unit". It links the current layer and the test support, reuses
#   the tests' precompiled header and is optimised at -O1 (see below).
#   CONCURRENCY also labels it "concurrency": the ThreadSanitizer build runs it.
#   OPTIMIZED keeps it in a build configured with KELDOR_UNIT_TESTS=OFF (a
#   test of the optimised library, or of C library routines that the
#   sanitizers replace).
#   The test sees the include roots of its layer and of that layer's DEPS and
#   the test kit's own root ("tests/support/X.hpp"), nothing else. Under
#   KELDOR_TEST_LOCALE=1 it runs in the locale of its environment
#   (tests/support/ApplicationLocale.cpp).
#
# keldor_python_test(NAME name DIR dir [PATTERN glob] [ENVIRONMENT k=v...])
#   Runs unittest discovery in dir under /usr/bin/python3, label "python".
#
# keldor_bench(NAME name SOURCES file... DEPS target...)
#   A Google Benchmark program; built, never run as a test.

set_property(GLOBAL PROPERTY KELDOR_LAYERS "")

# The source root as __FILE__ spells it, for the source paths of error texts
# (ubxc_extern::import::stdFileName): absolute (a unity batch includes its
# sources by absolute path) or, under ccache's base_dir, relative to the
# build directory. Given to the sources that name the root.
file(RELATIVE_PATH keldor_source_root_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "/+$" "" keldor_source_root_from_build "${keldor_source_root_from_build}")
if(keldor_source_root_from_build STREQUAL "")
  set(keldor_source_root_from_build ".")
endif()
set(KELDOR_SOURCE_ROOT_DEFINITIONS
  "UBX_SOURCE_ROOT=\"${PROJECT_SOURCE_DIR}/\";UBX_SOURCE_ROOT_FROM_BUILD=\"${keldor_source_root_from_build}/\"")
include(${CMAKE_CURRENT_LIST_DIR}/KeldorUnityExclusions.cmake)
add_custom_target(unit_tests)
add_custom_target(concurrency_tests)
set_property(GLOBAL PROPERTY KELDOR_CONCURRENCY_TESTS "")

# keldor_include_root(target dir): gives target (and what links it) the
# include root <build>/include/<target>, which holds only <dir> as a link to
# the source directory, so "<dir>/X.hpp" is found and nothing else of the tree.
function(keldor_include_root target dir)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${dir} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# Most of a test program's compile time went into GoogleTest's headers and
# into optimising test code. Every test program therefore reuses one
# precompiled header, built once per build directory by a tiny program that
# is compiled exactly like the tests, and test code that runs is optimised
# at -O1 in the optimised builds; the layers themselves keep their full
# optimisation. At -O1, GCC 12 reports copies inside std::string's own
# buffer, inlined from libstdc++, as out of bounds or overflowing (false
# positives it does not raise at -O3), so those three warnings are off for
# test code there; the layers keep them.
# With KELDOR_UNIT_TESTS off, the unit tests are compiled for the compiler's
# warnings only (see keldor_test), and test code is not optimised at all,
# which takes a fifth off that compile; the few OPTIMIZED programs that run
# there test the library, which keeps its optimisation. GCC's warnings that
# need the optimiser's analysis (a use that may be uninitialised, chiefly)
# are then not given for test code; clang's analysis of the same sources in
# the sanitizer build, which compiles and runs them, gives its own.
if(KELDOR_UNIT_TESTS)
  set(KELDOR_TEST_OPTIMIZATION
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1;-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread>)
else()
  set(KELDOR_TEST_OPTIMIZATION $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
endif()
set(keldor_test_pch_main ${PROJECT_BINARY_DIR}/keldor_test_pch_main.cpp)
file(WRITE ${keldor_test_pch_main} "// Carries the precompiled header that every test program reuses.\nint main() { return 0; }\n")
add_executable(keldor_test_pch ${keldor_test_pch_main})
target_link_libraries(keldor_test_pch PRIVATE GTest::gtest)
target_compile_options(keldor_test_pch PRIVATE ${KELDOR_TEST_OPTIMIZATION})
target_precompile_headers(keldor_test_pch PRIVATE
  <gtest/gtest.h> <atomic> <chrono> <cstring> <string> <thread> <vector>)

function(keldor_layer name)
  cmake_parse_arguments(L "" "DIR" "DEPS" ${ARGN})
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${L_DIR}/CMakeLists.txt)
    return()
  endif()
  # The anchor keeps a layer valid before its first fragment adds sources.
  set(anchor ${PROJECT_BINARY_DIR}/layers/${name}_anchor.c)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "/* ${name}: layer archive anchor */\nint keldor_${name}_layer_anchor;\n")
  endif()
  add_library(${name} STATIC ${anchor})
  keldor_include_root(${name} ${L_DIR})
  foreach(dep IN LISTS L_DEPS)
    if(TARGET ${dep})
      target_link_libraries(${name} PUBLIC ${dep})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
  set_property(GLOBAL APPEND PROPERTY KELDOR_LAYERS ${name})
  target_compile_options(${name} PRIVATE ${KELDOR_SANITIZED_LAYER_OPTIONS})
  set(KELDOR_LAYER ${name})
  add_subdirectory(${L_DIR})
  if(KELDOR_UNITY_BUILD)
    # Batches of a layer's sources compile as one translation unit each, so
    # the headers they share are parsed and their inline code generated once
    # per batch: the layers then take less than half the compile time.
    # Sources with options of their own stay separate (CMake), and so do
    # those listed in KeldorUnityExclusions.cmake.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    foreach(source IN LISTS KELDOR_UNITY_EXCLUDED)
      if(source MATCHES "^${L_DIR}/")
        set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${name}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

function(keldor_test)
  cmake_parse_arguments(T "CONCURRENCY;OPTIMIZED" "NAME" "SOURCES;DEPS" ${ARGN})
  # With KELDOR_UNIT_TESTS off (the test script's release build, whose unit
  # tests the sanitizer build runs instead), a test program is left out of
  # the default target and of ctest, unless it is OPTIMIZED: a test of what
  # the optimiser may do to the library. Its sources are still checked by
  # target unit_tests, for the compiler's warnings only (no object is made:
  # cmake/compile-for-diagnostics.sh); the sanitizer build compiles, links
  # and runs the program.
  set(registered ON)
  if(NOT KELDOR_UNIT_TESTS AND NOT T_OPTIMIZED)
    set(registered OFF)
    add_library(${T_NAME} OBJECT EXCLUDE_FROM_ALL ${T_SOURCES})
    # Compiled as for a program (-fPIE, not a library's -fPIC), so that the
    # precompiled header of the test programs fits.
    set_target_properties(${T_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${T_NAME} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    set_target_properties(${T_NAME} PROPERTIES
                          CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/compile-for-diagnostics.sh)
  else()
    add_executable(${T_NAME} ${T_SOURCES})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${KELDOR_LAYER} ${T_DEPS}
                        keldor_testsupport keldor_alloc_failure_mode keldor_test_application_locale
                        GTest::gmock GTest::gtest_main)
  target_compile_options(${T_NAME} PRIVATE ${KELDOR_TEST_OPTIMIZATION})
  target_precompile_headers(${T_NAME} REUSE_FROM keldor_test_pch)
  set(labels unit)
  if(T_CONCURRENCY)
    # One label text: gtest_discover_tests splits a list of labels into
    # separate property arguments and would keep only the first. ctest -L
    # takes a regular expression, so "-L unit" and "-L concurrency" both
    # select these tests.
    set(labels unit-concurrency)
    add_dependencies(concurrency_tests ${T_NAME})
    set_property(GLOBAL APPEND PROPERTY KELDOR_CONCURRENCY_TESTS ${T_NAME})
  endif()
  if(registered AND KELDOR_SANITIZE STREQUAL "")
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS "${labels}" TIMEOUT 600)
  elseif(registered)
    # Sanitizer builds run each test program as one test: starting an
    # instrumented program per test case costs more than the cases.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT 1200)
  endif()
  add_dependencies(unit_tests ${T_NAME})
endfunction()

function(keldor_python_test)
  cmake_parse_arguments(T "" "NAME;DIR;PATTERN" "ENVIRONMENT" ${ARGN})
  if(NOT T_PATTERN)
    set(T_PATTERN "*_test.py")
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${KELDOR_PYTHON} -m unittest discover -s ${T_DIR} -p ${T_PATTERN} -v)
  set_tests_properties(${T_NAME} PROPERTIES LABELS python TIMEOUT 900
                       ENVIRONMENT "KELDOR_BUILD_DIR=${PROJECT_BINARY_DIR};${T_ENVIRONMENT}")
endfunction()

# Most of a benchmark's compile time is spent parsing Google Benchmark's and
# the standard library's headers: the benchmark programs share one
# precompiled header of them, made by a tiny program compiled as they are.
function(keldor_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  if(NOT TARGET keldor_bench_pch)
    set(main ${PROJECT_BINARY_DIR}/keldor_bench_pch_main.cpp)
    file(WRITE ${main} "// Carries the precompiled header that every benchmark program reuses.\nint main() { return 0; }\n")
    add_executable(keldor_bench_pch ${main})
    target_link_libraries(keldor_bench_pch PRIVATE benchmark::benchmark)
    target_precompile_headers(keldor_bench_pch PRIVATE
      <benchmark/benchmark.h> <cstring> <memory> <random> <string> <vector>)
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark)
  target_precompile_headers(${B_NAME} REUSE_FROM keldor_bench_pch)
endfunction()

# libkeldor.so: all layers, whole, behind a version script that exports the
# public API only.
function(keldor_shared_library)
  get_property(layers GLOBAL PROPERTY KELDOR_LAYERS)
  if(NOT layers)
    return()
  endif()
  set(stub ${PROJECT_BINARY_DIR}/keldor_shared_stub.cpp)
  file(WRITE ${stub} "// The shared library is made of the layer archives.\n")
  add_library(keldor SHARED ${stub})
  # Every member of every layer archive goes in, referenced or not; the
  # layers are then linked as usual so that their own dependencies follow.
  set(archives "")
  foreach(layer IN LISTS layers)
    list(APPEND archives "$<TARGET_FILE:${layer}>")
    add_dependencies(keldor ${layer})
  endforeach()
  target_link_libraries(keldor PRIVATE -Wl,--whole-archive ${archives} -Wl,--no-whole-archive
                        ${layers})
  set(map ${PROJECT_SOURCE_DIR}/cmake/libkeldor.map)
  # Calls inside the library bind to its own definitions, so an application
  # that defines a routine of the same name does not capture them. Every
  # symbol it uses must be found at its link (-z defs), but for clang's
  # ThreadSanitizer, whose runtime the loading program carries.
  set(undefined_symbols -Wl,-z,defs)
  if(KELDOR_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(undefined_symbols "")
  endif()
  target_link_options(keldor PRIVATE -Wl,--version-script=${map} ${undefined_symbols} -Wl,-Bsymbolic-functions)
  set_target_properties(keldor PROPERTIES LINK_DEPENDS ${map})
  add_test(NAME libkeldor_exports_public_api_only
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports.sh $<TARGET_FILE:keldor>)
  set_tests_properties(libkeldor_exports_public_api_only PROPERTIES LABELS "unit;library")
endfunction()

# Runs test with the failing heap of tests/support/failing_heap.cmake
# preloaded (in front of the sanitizer's runtime, which must then not insist
# on coming first), with the further environment entries given after the
# test's name.
function(keldor_preload_failing_heap test)
  if(NOT TEST ${test})
    return()
  endif()
  set(preload $<TARGET_FILE:keldor_failing_heap>)
  set(environment ${ARGN})
  if(KELDOR_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND preload ":${asan_runtime}")
    list(APPEND environment "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0")
  endif()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "LD_PRELOAD=${preload}" ${environment})
endfunction()

# The complete run of a sweep or generator, beside its bounded slice (the
# slice is the test of the same program in the test command; the seed and
# depth come from tests/support/SweepPlan.hpp or sweep_plan.py). The complete
# run is the test <name>_deep, labelled "deep", so that no stage of the
# test command runs it; `scripts/test.sh --deep` runs every such test. A
# complete run of a concurrency test carries the label "concurrency" too:
# it runs in the ThreadSanitizer build, the others in the remaining builds.
#   keldor_deep_run(<name> COMMAND <command...> [TIMEOUT s] [ENVIRONMENT entries...]
#                   [CONCURRENCY])
# <name> may be a test program; a program that is not built in this build
# (an object library of the warnings-only compile) gets no complete run.
function(keldor_deep_run name)
  cmake_parse_arguments(D "CONCURRENCY" "TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  if(TARGET ${name})
    get_target_property(type ${name} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      return()
    endif()
  endif()
  if(NOT D_COMMAND)
    set(D_COMMAND ${name})
  endif()
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 43200)
  endif()
  add_test(NAME ${name}_deep COMMAND ${D_COMMAND})
  set(labels deep)
  if(D_CONCURRENCY)
    list(APPEND labels concurrency)
  endif()
  set_tests_properties(${name}_deep PROPERTIES LABELS "${labels}" TIMEOUT ${D_TIMEOUT}
                       ENVIRONMENT "KELDOR_SWEEP_DEPTH=deep;KELDOR_BUILD_DIR=${PROJECT_BINARY_DIR};${D_ENVIRONMENT}")
endfunction()

# The entry points that headers (paths under the source tree) declare,
# listed by tests/support/declared_functions.py from clang's syntax tree
# into a file that is rebuilt when a header changes, for the completeness
# check of the sweep program `name`: the program gets the file's path as
# KELDOR_DECLARED_ENTRIES, empty without a clang (the check is skipped).
# OF names classes (qualified) whose members alone are listed.
function(keldor_declared_entries name)
  cmake_parse_arguments(D "" "" "HEADERS;OF" ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  set(list "")
  get_target_property(type ${name} TYPE)
  find_program(KELDOR_CLANG_FOR_DECLARATIONS NAMES clang++-15 clang++)
  if(type STREQUAL "EXECUTABLE" AND KELDOR_CLANG_FOR_DECLARATIONS)
    set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}_declared.txt)
    list(TRANSFORM D_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE paths)
    set(classes "")
    foreach(class IN LISTS D_OF)
      list(APPEND classes --of ${class})
    endforeach()
    add_custom_command(OUTPUT ${list}
      COMMAND ${KELDOR_PYTHON} ${PROJECT_SOURCE_DIR}/tests/support/declared_functions.py
              -I ${PROJECT_SOURCE_DIR} ${classes} --output ${list} ${D_HEADERS}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DEPENDS ${paths} ${PROJECT_SOURCE_DIR}/tests/support/declared_functions.py
      COMMENT "Listing the entry points that ${name} sweeps")
    add_custom_target(${name}_declared DEPENDS ${list})
    add_dependencies(${name} ${name}_declared)
  endif()
  target_compile_definitions(${name} PRIVATE KELDOR_DECLARED_ENTRIES="${list}")
endfunction()
