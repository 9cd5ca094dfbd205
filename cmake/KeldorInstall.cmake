# The installed tree of the client: the public headers under
# include/KELDOR, the kernel trace's administration for an application that
# embeds the library under include/crt (as its sources include it),
# libkeldor.so under lib, and a relocatable pkg-config file
# (lib/pkgconfig/keldor.pc), so that an application builds with
# `pkg-config --cflags --libs keldor` alone.
if(NOT TARGET keldor)
  return()
endif()
install(TARGETS keldor LIBRARY DESTINATION lib)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Interfaces/KELDOR/public/ DESTINATION include/KELDOR
        FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_SOURCE_DIR}/crt/crt_export.h DESTINATION include/crt)
install(FILES ${PROJECT_SOURCE_DIR}/crt/krn/dptrc/ctrcadm.h DESTINATION include/crt/krn/dptrc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/keldor.pc.in ${PROJECT_BINARY_DIR}/keldor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/keldor.pc DESTINATION lib/pkgconfig)

# The C++ programs of the handle API (demo/api), built from a scratch
# installation with pkg-config only and run against a loopback test server:
# shows that the public headers stand alone, that the library exports what
# they declare, and that an application reaches each capability through them.
add_test(NAME keldor_install_tree_runs_api_demos
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-api-demos.sh ${PROJECT_BINARY_DIR}
                 ${PROJECT_BINARY_DIR}/install-test)
# Not "unit": the sanitizer builds make the unit tests only, not the library.
set_tests_properties(keldor_install_tree_runs_api_demos PROPERTIES LABELS "library" TIMEOUT 300)

# Under ThreadSanitizer, the program whose threads share one connection runs
# in the concurrency stage: built from the instrumented installation with
# the same sanitizer, so that a race or lock-order inversion in the library's
# request paths is reported (TSAN_OPTIONS of the stage: halt on the first).
if(KELDOR_SANITIZE STREQUAL "thread")
  add_dependencies(concurrency_tests keldor)
  add_test(NAME keldor_api_threads_demo
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-api-demos.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_BINARY_DIR}/install-threads keldor_api_threads_demo)
  set_tests_properties(keldor_api_threads_demo PROPERTIES LABELS concurrency TIMEOUT 600
                       ENVIRONMENT "KELDOR_DEMO_CXX=${CMAKE_CXX_COMPILER};KELDOR_DEMO_CXXFLAGS=-fsanitize=thread")
endif()
