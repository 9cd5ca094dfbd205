# libFuzzer targets of the reply readers (clang only, configured with
# KELDOR_FUZZ=ON and the address sanitizer build). The layer itself is
# compiled with coverage feedback; each target links libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELDOR_FUZZ needs clang (for example clang++-15)")
endif()
target_compile_options(${KELDOR_LAYER} PRIVATE -fsanitize=fuzzer-no-link)
add_custom_target(protocol_fuzzers)
foreach(name reply_validate error_entries options topology partition_info lob_replies)
  add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${KELDOR_LAYER})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(protocol_fuzzers fuzz_${name})
endforeach()
