# The handle API's connect, password logon and close against the loopback
# test server, in client CPU time per connection.
if(TARGET keldorimpl AND TARGET keldor_loopbackserver)
  keldor_bench(NAME capi_connect_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/capi_connect_bench.cpp
               DEPS keldorimpl keldor_loopbackserver)
endif()
