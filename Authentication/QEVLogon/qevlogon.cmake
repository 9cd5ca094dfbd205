# The logon ticket: the client's method over the ticket exchange, and on the
# acceptor side the outcome record, the ticket manager and the acceptor.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MethodQEVLogon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QEVLogonOutcome.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QEVLogonManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QEVLogonAcceptor.cpp)
