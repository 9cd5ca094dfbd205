# The fault-injecting allocator over ubxc::allocator, for allocation-failure
# sweeps in the unit tests of the foundation library and above.
if(TARGET ubx)
  add_library(ubx_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/FaultAllocator.cpp)
  target_link_libraries(ubx_testsupport PUBLIC ubx keldor_testsupport)
endif()
