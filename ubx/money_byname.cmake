# Amounts and times written through the facets of locales made by name,
# against the C library's strfmon and strftime for the same locale.
keldor_test(NAME ubx_money_byname_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/money_byname_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_time_byname_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/time_byname_test.cpp
            DEPS ubx_testsupport)
