# The live round trip of every column type through the public handles and a
# prepared statement, judged by the Python oracle in tests/support.
keldor_test(NAME keldorimpl_round_trip_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KELDOR_RoundTrip_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
