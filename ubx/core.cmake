# Foundation core: allocators, host hooks, ownership handles, error codes
# and exceptions.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/impl/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/handle_ref.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/error_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/exception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/exception_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/exception_serialize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/stdexcept.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/ubx_except.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/new.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base/impl/system_error.cpp)
# stdFileName strips the source root (cmake/KeldorLayers.cmake).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/base/impl/import.cpp TARGET_DIRECTORY ${KELDOR_LAYER}
  PROPERTIES COMPILE_DEFINITIONS "${KELDOR_SOURCE_ROOT_DEFINITIONS}")

keldor_test(NAME ubx_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/memory_test.cpp DEPS ubx_testsupport)
keldor_test(NAME ubx_error_code_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/error_code_test.cpp CONCURRENCY)
keldor_test(NAME ubx_message_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/message_test.cpp DEPS ubx_testsupport)
keldor_test(NAME ubx_exception_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/exception_test.cpp DEPS ubx_testsupport)
keldor_test(NAME ubx_exception_serialize_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/exception_serialize_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_handle_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ext/handle_test.cpp DEPS ubx_testsupport)
keldor_test(NAME ubx_refcount_stress_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ext/refcount_stress_test.cpp
            DEPS ubx_testsupport CONCURRENCY)
keldor_test(NAME ubx_import_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/import_test.cpp DEPS ubx_testsupport)
if(TARGET ubx_import_test)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/base/impl/import_test.cpp TARGET_DIRECTORY ubx_import_test
    PROPERTIES COMPILE_DEFINITIONS "${KELDOR_SOURCE_ROOT_DEFINITIONS}")
endif()
keldor_test(NAME ubx_exception_classes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/exception_classes_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_system_error_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/system_error_test.cpp
            DEPS ubx_testsupport)
keldor_test(NAME ubx_message_argument_any_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/message_argument_any_test.cpp DEPS ubx_testsupport)
keldor_test(NAME ubx_construct_in_test
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/base/impl/construct_in_test.cpp DEPS ubx_testsupport)
