# The foundation core's hot paths: allocation through the process-wide
# allocator next to malloc, smart_ptr creation and copies next to
# std::shared_ptr, and building, copying and dropping an exception.
if(TARGET ubx)
  keldor_bench(NAME core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_bench.cpp DEPS ubx)
endif()
