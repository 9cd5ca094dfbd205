# The translator factory: the class of a column's or parameter's translator
# by wire type code, data format version and parameter mode.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorFactory.cpp)

keldor_test(NAME keldorimpl_translator_factory_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TranslatorFactory_test.cpp DEPS ubx_testsupport)
