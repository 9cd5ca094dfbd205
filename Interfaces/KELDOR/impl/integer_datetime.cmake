# Integer date and time translators: the 4-byte base with its integer host
# values, DAYDATE and SECONDTIME, LONGDATE and SECONDDATE, and the packed
# decimal timestamp parameter.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IntegerDateTimeHostIntegers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DaydateTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecondtimeTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LongdateTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackedTimestampInput.cpp)

keldor_test(NAME keldorimpl_integer_datetime_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/IntegerDateTimeTranslators_test.cpp DEPS ubx_testsupport)
