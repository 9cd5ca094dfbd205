# libFuzzer targets of the foundation library's engines against glibc and
# libstdc++ (clang only, configured with KELDOR_FUZZ=ON and the address
# sanitizer build). The layer is compiled with coverage feedback; each
# target links libFuzzer's main.
if(NOT KELDOR_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELDOR_FUZZ needs clang (for example clang++-15)")
endif()
target_compile_options(${KELDOR_LAYER} PRIVATE -fsanitize=fuzzer-no-link)
if(NOT TARGET engine_fuzzers)
  add_custom_target(engine_fuzzers)
endif()
foreach(name number_text streams)
  add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${KELDOR_LAYER})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_BINARY_DIR}/include/keldor_testsupport)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(engine_fuzzers fuzz_${name})
endforeach()
