# The memory library: the block and string routines with processor-dependent
# loops. The routines are built under internal names into ubx_memlib, which
# the tests link; their C names (memcpy, strlen, ...) live in
# ubx_memlib_exports, which only the shared library is made of, so that no
# test program has the C library's routines replaced.
set(memlib_dir ${CMAKE_CURRENT_LIST_DIR}/impl/memlib)
set(memlib_sources
  ${memlib_dir}/instrset.cpp
  ${memlib_dir}/memset.cpp
  ${memlib_dir}/memcpy.cpp
  ${memlib_dir}/memcpy_ssse3.cpp
  ${memlib_dir}/strlen.cpp
  ${memlib_dir}/strncpy.cpp
  ${memlib_dir}/strncpy_avx.cpp
  ${memlib_dir}/strncpy_avx2.cpp)

# The compiler must not turn a loop of these routines back into a call of
# the routine itself (clang has no loop distribution to switch off).
set(memlib_nobuiltin "-fno-builtin")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND memlib_nobuiltin "-fno-tree-loop-distribute-patterns")
endif()
set_source_files_properties(${memlib_sources} ${memlib_dir}/exports.cpp PROPERTIES
  COMPILE_OPTIONS "${memlib_nobuiltin}")
# Loop families for newer processors; reached only after the probe found them.
set_source_files_properties(${memlib_dir}/memcpy_ssse3.cpp PROPERTIES
  COMPILE_OPTIONS "${memlib_nobuiltin};-mssse3")
set_source_files_properties(${memlib_dir}/strncpy_avx.cpp PROPERTIES
  COMPILE_OPTIONS "${memlib_nobuiltin};-mavx")
set_source_files_properties(${memlib_dir}/strncpy_avx2.cpp PROPERTIES
  COMPILE_OPTIONS "${memlib_nobuiltin};-mavx2")

add_library(ubx_memlib STATIC ${memlib_sources})
target_include_directories(ubx_memlib PUBLIC
  $<TARGET_PROPERTY:${KELDOR_LAYER},INTERFACE_INCLUDE_DIRECTORIES>)

add_library(ubx_memlib_exports STATIC ${memlib_dir}/exports.cpp)
target_link_libraries(ubx_memlib_exports PRIVATE ubx_memlib)
set_property(GLOBAL APPEND PROPERTY KELDOR_LAYERS ubx_memlib_exports)

keldor_test(NAME memlib_test
  SOURCES ${memlib_dir}/memlib_testing.cpp
          ${memlib_dir}/instrset_test.cpp
          ${memlib_dir}/memset_test.cpp
          ${memlib_dir}/memcpy_test.cpp
          ${memlib_dir}/strlen_test.cpp
          ${memlib_dir}/strncpy_test.cpp
  DEPS ubx_memlib)
keldor_test(NAME memlib_dispatch_race_test
  SOURCES ${memlib_dir}/memlib_testing.cpp ${memlib_dir}/dispatch_race_test.cpp
  DEPS ubx_memlib CONCURRENCY)
# The exported routines as a program sees them in libkeldor.so.
keldor_test(NAME memlib_exports_test OPTIMIZED SOURCES ${memlib_dir}/exports_test.cpp)
target_compile_definitions(memlib_exports_test PRIVATE
  KELDOR_LIBRARY_FILE="$<TARGET_FILE:keldor>")
add_dependencies(memlib_exports_test keldor)
# No routine may call a C library routine of the same family: in the shared
# library such a call could bind to the routine itself and never return.
add_test(NAME memlib_calls_no_c_library_routine
  COMMAND sh -c "undefined=$(nm -u \"$0\" \"$1\") || exit 2; ! printf '%s\\n' \"$undefined\" | grep -E ' U (memcpy|memmove|memset|strlen|strnlen|strcpy|strcat|wcslen|wcsnlen|wcscpy|wcscat)(@.*)?$'"
          $<TARGET_FILE:ubx_memlib> $<TARGET_FILE:ubx_memlib_exports>)
set_tests_properties(memlib_calls_no_c_library_routine PROPERTIES LABELS unit)
