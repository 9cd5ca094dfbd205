# A loopback test server of a test program's own (started through the
# server's harness, stopped with the program), with its control commands.
add_library(keldor_loopbackserver STATIC ${CMAKE_CURRENT_LIST_DIR}/LoopbackServer.cpp)
target_link_libraries(keldor_loopbackserver PUBLIC keldor_testsupport)
