# The value printers of the client trace and the type names.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TracePrinters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TypeNames.cpp)

keldor_test(NAME keldorimpl_printers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TracePrinters_test.cpp)
# The trace forms of the numeric structure and the bulk transfer structures.
target_sources(${KELDOR_LAYER} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/StructurePrinters.cpp)
keldor_test(NAME keldorimpl_structure_printers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StructurePrinters_test.cpp)
