# libFuzzer target of the two formatted printing engines against glibc
# (clang only, configured with KELDOR_FUZZ=ON and the address sanitizer
# build). This layer and the C runtime are compiled with coverage feedback;
# the target links libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELDOR_FUZZ needs clang (for example clang++-15)")
endif()
target_compile_options(${KELDOR_LAYER} PRIVATE -fsanitize=fuzzer-no-link)
target_compile_options(crt PRIVATE -fsanitize=fuzzer-no-link)
if(NOT TARGET engine_fuzzers)
  add_custom_target(engine_fuzzers)
endif()
add_executable(fuzz_printf ${CMAKE_CURRENT_LIST_DIR}/fuzz_printf.cpp)
target_link_libraries(fuzz_printf PRIVATE ${KELDOR_LAYER} crt)
target_include_directories(fuzz_printf PRIVATE ${PROJECT_BINARY_DIR}/include/keldor_testsupport)
target_compile_options(fuzz_printf PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_printf PRIVATE -fsanitize=fuzzer)
add_dependencies(engine_fuzzers fuzz_printf)
