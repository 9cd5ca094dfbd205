# Bulk table transfer: the chunk header and field descriptor, the reader and
# writer interfaces, the chunk reservation and the type names.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FDAUtilities.cpp)

keldor_test(NAME keldorimpl_fda_utilities_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FDAUtilities_test.cpp)
