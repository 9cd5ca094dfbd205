# Date and time translators: the date, time and timestamp text parsers, the
# compact application-server forms, the steps all date and time
# translators share, the byte-structured DATE, TIME and
# TIMESTAMP translators, the construction of the integer date and time
# translators and the factory's choice among them.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConversionUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CompactDateTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DateTimeText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DateTimeTranslatorSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimestampTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DateTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimeTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntegerDateTimeConstruction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DateTimeTranslatorFactory.cpp)

keldor_test(NAME keldorimpl_datetime_parsing_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConversionUtils_test.cpp DEPS ubx_testsupport)
keldor_deep_run(keldorimpl_datetime_parsing_test)
keldor_test(NAME keldorimpl_datetime_translators_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DateTimeTranslators_test.cpp DEPS ubx_testsupport)
keldor_deep_run(keldorimpl_datetime_translators_test)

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
keldor_deep_run(keldorimpl_integer_datetime_test)
keldor_test(NAME keldorimpl_datetime_text_buffers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DateTimeTextBuffers_test.cpp DEPS ubx_testsupport)
