# Connect properties: the property map, the property keys and their
# catalogue.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConnectProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectPropertyCatalogue.cpp)

keldor_test(NAME keldorimpl_connectproperties_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectProperties_test.cpp DEPS ubx_testsupport)
