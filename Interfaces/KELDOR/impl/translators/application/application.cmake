# The application language's stream, structure and internal-table
# translators and the TABLE parameter translator.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QUIBStreamTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QUIBStructTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QUIBItabTranslator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TableTranslator.cpp)

keldor_test(NAME keldorimpl_application_translators_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QUIBStreamTranslator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QUIBStructTranslator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TableTranslator_test.cpp
  DEPS ubx_testsupport)
