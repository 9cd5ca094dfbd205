# Numeric translators: TINYINT, SMALLINT, INTEGER, BIGINT, DECIMAL, REAL,
# DOUBLE and BOOLEAN values between the wire and the host types, with their
# shared output steps and numeric text inputs.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NumericTranslatorSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NumericTextInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FloatingOutput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TinyIntTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SmallIntTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IntTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BigIntTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DecimalTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RealTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DoubleTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BooleanTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NumericTranslatorFactory.cpp)

keldor_test(NAME keldorimpl_integer_translators_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/IntegerTranslators_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_floating_translators_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FloatingTranslators_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_decimal_translator_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DecimalTranslator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NumberTextWrites_test.cpp DEPS ubx_testsupport)
keldor_deep_run(keldorimpl_decimal_translator_test)
keldor_test(NAME keldorimpl_numeric_inputs_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/NumericTextInput_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_numeric_factory_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/NumericTranslatorFactory_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_decimal_float_reads_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DecimalFloatReads_test.cpp DEPS ubx_testsupport)
