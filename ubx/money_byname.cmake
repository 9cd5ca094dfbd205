# Amounts written through named locales' monetary punctuation, against the
# C library's strfmon.
keldor_test(NAME ubx_money_byname_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/locale/money_byname_test.cpp
            DEPS ubx_testsupport)
