# Character and binary translators: the binary translator and the text
# input shared with the character translators.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CharacterTranslatorSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BinaryTranslator.cpp)

keldor_test(NAME keldorimpl_binary_translator_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BinaryTranslator_test.cpp DEPS ubx_testsupport)
