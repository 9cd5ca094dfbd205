# The authentication manager with its client initiator, the logon method
# base, the method iterator and the client-side method factory.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Manager/Manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/Method.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/MethodIterator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager/MethodFactory.cpp)
