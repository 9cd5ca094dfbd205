# The installed tree of the client: the public headers under
# include/KELDOR, libkeldor.so under lib, and a relocatable pkg-config file
# (lib/pkgconfig/keldor.pc), so that an application builds with
# `pkg-config --cflags --libs keldor` alone.
if(NOT TARGET keldor)
  return()
endif()
install(TARGETS keldor LIBRARY DESTINATION lib)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Interfaces/KELDOR/public/ DESTINATION include/KELDOR
        FILES_MATCHING PATTERN "*.hpp")
configure_file(${PROJECT_SOURCE_DIR}/cmake/keldor.pc.in ${PROJECT_BINARY_DIR}/keldor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/keldor.pc DESTINATION lib/pkgconfig)

# The C++ demo of the handle API, built from a scratch installation with
# pkg-config only: shows that the public headers stand alone and that the
# library exports what they declare.
add_test(NAME keldor_install_tree_builds_api_demo
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-api-demo.sh ${PROJECT_BINARY_DIR}
                 ${PROJECT_BINARY_DIR}/install-test)
# Not "unit": the sanitizer builds make the unit tests only, not the library.
set_tests_properties(keldor_install_tree_builds_api_demo PROPERTIES LABELS "library" TIMEOUT 300)
