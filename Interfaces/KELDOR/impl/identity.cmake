# The client's identity: the client id, the library file's path and the
# virtual host name of the installation.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ClientIdentity.cpp)

keldor_test(NAME keldorimpl_identity_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClientIdentity_test.cpp)
