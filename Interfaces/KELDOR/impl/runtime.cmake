# The runtime's session services, the logon conversation, the connect
# options and the single-threaded runtime.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeSessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogonConversation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleThreadClientRuntime.cpp)
