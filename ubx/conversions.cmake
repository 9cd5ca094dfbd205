# Time values, integer and floating-point text conversion, Unicode conversion,
# the C locale of the C library calls that must not follow the application's
# locale, and the small random generators of the foundation library.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/impl/c_locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/dtoa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/itoa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/rng.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/strtod.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/unicode.cpp
)

keldor_test(NAME ubx_unicode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/unicode_test.cpp)
keldor_test(NAME ubx_rng_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/rng_test.cpp)
keldor_test(NAME ubx_dtoa_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/dtoa_test.cpp)
keldor_test(NAME ubx_strtod_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/strtod_test.cpp)
keldor_test(NAME ubx_itoa_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/itoa_test.cpp)
keldor_test(NAME ubx_time_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/time_test.cpp)
keldor_test(NAME ubx_number_text_grammar_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/number_text_grammar_test.cpp)
keldor_deep_run(ubx_number_text_grammar_test)
