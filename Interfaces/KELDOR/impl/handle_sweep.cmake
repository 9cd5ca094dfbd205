# Every public method of the exported handles on a live connection to the
# loopback test server, and the check that the public headers declare no
# method without a row in that sweep.
keldor_test(NAME keldorimpl_handle_sweep_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_HandleSweep_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
target_compile_definitions(keldorimpl_handle_sweep_test PRIVATE
  KELDOR_PUBLIC_HEADER_DIR="${PROJECT_SOURCE_DIR}/Interfaces/KELDOR/public")
