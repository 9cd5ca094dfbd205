# Named and combined locales: the binding to the C library's locale objects,
# the shared catalog of category objects, the collation facets and the named
# facets, and the construction of locales by name and by combination.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/locale_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/locale_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/collate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/facets_byname.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/named_locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/messages_byname.cpp)

keldor_test(NAME ubx_locale_catalog_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/locale_catalog_test.cpp
            DEPS ubx_testsupport CONCURRENCY)
keldor_test(NAME ubx_collate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/collate_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_facets_byname_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/facets_byname_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_named_locale_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/named_locale_test.cpp
            DEPS ubx_testsupport CONCURRENCY)
keldor_test(NAME ubx_messages_byname_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/messages_byname_test.cpp
            DEPS ubx_testsupport CONCURRENCY)
