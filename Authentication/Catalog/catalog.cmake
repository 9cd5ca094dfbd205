# Acceptor side: the catalog slot.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AbstractCatalogInfo.cpp)
keldor_test(NAME authentication_acceptor_catalog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AbstractCatalogInfo_test.cpp
  DEPS authentication_testsupport)
