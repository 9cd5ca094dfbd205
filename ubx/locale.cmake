# Locale: the locale handle and facet registry, the classic locale and its
# facets (classification, code conversion, numeric punctuation, numeric
# output and input, monetary, time and message facets).
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/locale_impl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/classic_facets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/ctype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/codecvt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/numpunct.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/num_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/num_put.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/num_get.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/money.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/time_facets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/messages.cpp)

keldor_test(NAME ubx_locale_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/locale_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_num_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/num_format_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_num_put_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/num_put_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_num_get_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/num_get_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_money_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/money_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_time_facets_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/time_facets_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_locale_concurrency_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/locale_concurrency_test.cpp
            DEPS ubx_testsupport CONCURRENCY)
