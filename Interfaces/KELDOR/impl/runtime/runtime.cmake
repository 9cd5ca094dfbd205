# The runtime interface the connectivity layer runs on, with its items,
# locks and profile lists.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Runtime.cpp)
