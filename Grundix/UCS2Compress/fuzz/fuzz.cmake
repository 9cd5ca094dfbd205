# libFuzzer target of the chunk codecs (clang only, configured with
# KELDOR_FUZZ=ON and the address sanitizer build). The layer is compiled
# with coverage feedback; the target links libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELDOR_FUZZ needs clang (for example clang++-15)")
endif()
target_compile_options(${KELDOR_LAYER} PRIVATE -fsanitize=fuzzer-no-link)
add_custom_target(codec_fuzzers)
add_executable(fuzz_chunk_codecs ${CMAKE_CURRENT_LIST_DIR}/fuzz_chunk_codecs.cpp)
target_link_libraries(fuzz_chunk_codecs PRIVATE ${KELDOR_LAYER})
target_compile_options(fuzz_chunk_codecs PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_chunk_codecs PRIVATE -fsanitize=fuzzer)
add_dependencies(codec_fuzzers fuzz_chunk_codecs)
