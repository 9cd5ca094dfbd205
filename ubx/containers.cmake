# Containers: vector, red-black and AVL trees (map, set), hash tables, list.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/impl/tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/hashtable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/container_errors.cpp)
keldor_test(NAME ubx_containers_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ext/vector_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ext/tree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ext/hashtable_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ext/list_test.cpp
  DEPS ubx_testsupport)
