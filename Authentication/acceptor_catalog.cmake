# Acceptor side: the catalog slot, the cookie clock and constant-time
# comparison of secrets.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Catalog/AbstractCatalogInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionCookie/CookieClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Common/ConstantTime.cpp)
keldor_test(NAME authentication_acceptor_catalog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Catalog/AbstractCatalogInfo_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Common/ConstantTime_test.cpp
  DEPS authentication_testsupport)
