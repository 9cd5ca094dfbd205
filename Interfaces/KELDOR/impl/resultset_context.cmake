# What fetch replies carry besides rows, read end to end against the
# loopback test server.
keldor_test(NAME keldorimpl_resultset_context_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetServerContext_test.cpp
  DEPS keldor_loopbackserver)
