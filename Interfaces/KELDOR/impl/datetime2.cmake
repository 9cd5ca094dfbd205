# Date and time translators II: the day-number arithmetic, the integer date
# and time base, DAYDATE and SECONDTIME, LONGDATE and SECONDDATE.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IntegerDateTimeTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DaydateTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecondtimeTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LongdateTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackedTimestampInput.cpp)

keldor_test(NAME keldorimpl_integer_datetime_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/IntegerDateTimeTranslators_test.cpp DEPS ubx_testsupport)
