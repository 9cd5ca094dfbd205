# The user's profile directory, where the store's files and the client's
# trace flag file lie, and the store's registered error codes.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/impl/ErrorRegistry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/UserProfilePath.cpp)

keldor_test(NAME securestore_userprofile_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/impl/UserProfilePath_test.cpp CONCURRENCY)
