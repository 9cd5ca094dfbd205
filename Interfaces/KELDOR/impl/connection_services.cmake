# The connection's request services: dispatch and request buffers, split
# send and receive, physical connection selection, transactions with
# commit, rollback, isolation and distributed transactions, cancel, SQL
# mode and schema, internal SQL, statement, cursor and LOB services.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Transaction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RequestDispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SplitExchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cancel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalSelection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransactionServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TransactionControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DistributedTransactions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InternalSql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SqlModeAndSchema.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatementServices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionRequestView.cpp)

keldor_test(NAME keldorimpl_connection_services_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionServices_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
keldor_test(NAME keldorimpl_transaction_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Transaction_test.cpp)
