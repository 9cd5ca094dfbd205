# A hook before each shutdown call, for tests that interleave another
# thread with a shutdown: a link-time wrapper of the C library's shutdown.
# A test program that lists keldor_shutdown_hook in its DEPS is linked with
# the wrapper; no other program sees it.
add_library(keldor_shutdown_hook STATIC ${CMAKE_CURRENT_LIST_DIR}/ShutdownHook.cpp)
target_link_libraries(keldor_shutdown_hook PUBLIC keldor_testsupport)
target_link_options(keldor_shutdown_hook INTERFACE "LINKER:--wrap=shutdown")
