# LOB parameters given as data at execution: pieces of every host encoding
# through the execute request and write-LOB requests.
keldor_test(NAME keldorimpl_lob_translator_pieces_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LOBTranslatorPieces_test.cpp DEPS ubx_testsupport)
