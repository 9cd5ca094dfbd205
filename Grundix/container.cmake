# Lock-free containers of the operating-system layer: the registry whose
# readers never block, and the holder whose users never block.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Container/impl/FastRegistryLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Container/impl/SafePointer.cpp)

keldor_test(NAME grundix_container_test CONCURRENCY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Container/impl/FastRegistry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Container/impl/SafePointer_test.cpp)
