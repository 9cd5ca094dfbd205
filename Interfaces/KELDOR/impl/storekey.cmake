# Logon with a secure store key through the connect sequence, against the
# loopback test server; the store lies in the profile directory of a
# wrapped password database.
keldor_test(NAME keldorimpl_storekey_connect_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StoreKeyConnect_test.cpp
  DEPS keldor_loopbackserver)
include(${PROJECT_SOURCE_DIR}/cmake/KeldorNssWrapper.cmake)
# The connect resolves "localhost" through the wrapper, which then loads the
# C library's resolver; ASan refuses that load with RTLD_DEEPBIND.
keldor_nss_wrapped_test(NAME keldorimpl_storekey_connect_test_nss_wrapped TARGET keldorimpl_storekey_connect_test
                        ENVIRONMENT NSS_WRAPPER_DISABLE_DEEPBIND=1)
