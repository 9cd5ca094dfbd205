# Connect properties: the property map, the property keys and their
# catalogue.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConnectProperties.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectPropertyCatalogue.cpp)

# OPTIMIZED: the release build runs it too, where the C library's own
# strcasecmp answers; the sanitizers' replacement ignores the locale, so
# their build cannot show a case-blind comparison that follows it.
keldor_test(NAME keldorimpl_connectproperties_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectProperties_test.cpp DEPS ubx_testsupport OPTIMIZED)
