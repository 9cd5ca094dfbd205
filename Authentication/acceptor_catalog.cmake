# Acceptor side: the catalog slot and the cookie clock.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Catalog/AbstractCatalogInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/CookieClock.cpp)
keldor_test(NAME authentication_acceptor_catalog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Catalog/AbstractCatalogInfo_test.cpp
  DEPS authentication_testsupport)
