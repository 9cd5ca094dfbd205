# The fault-injecting allocator over ubxc::allocator, for allocation-failure
# sweeps in the unit tests of the foundation library and above.
if(TARGET ubx)
  add_library(ubx_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/FaultAllocator.cpp)
  target_link_libraries(ubx_testsupport PUBLIC ubx keldor_testsupport)

  add_executable(ubx_testsupport_test ${CMAKE_CURRENT_LIST_DIR}/FaultAllocator_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/FailEachAllocation_test.cpp)
  target_link_libraries(ubx_testsupport_test PRIVATE ubx_testsupport keldor_alloc_failure_mode
                        keldor_test_application_locale GTest::gtest_main)
  gtest_discover_tests(ubx_testsupport_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
  add_dependencies(unit_tests ubx_testsupport_test)
endif()
