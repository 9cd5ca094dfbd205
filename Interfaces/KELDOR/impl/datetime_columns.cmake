# The date and time values of the test server read end to end through a
# statement and its result set.
keldor_test(NAME keldorimpl_datetime_columns_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DateTimeColumns_test.cpp
  DEPS keldor_loopbackserver)
