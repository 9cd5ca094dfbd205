# The logical connection: the object and its settings, its client info,
# the items that belong to it, property evaluation and catalogue, the connect
# sequence with connect options and topology, secondary physical
# connections, reconnect and close.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ClientInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectPropertyEvaluation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectSequence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionFeatures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionTopology.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecondaryConnections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReconnectAndClose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TenantLookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetID.cpp)

keldor_test(NAME keldorimpl_result_set_id_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultSetID_test.cpp)
keldor_test(NAME keldorimpl_connect_evaluation_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectPropertyEvaluation_test.cpp)
keldor_test(NAME keldorimpl_connection_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Connection_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_client_info_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClientInfo_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_connection_item_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionItem_test.cpp DEPS ubx_testsupport)
keldor_test(NAME keldorimpl_connect_sequence_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectSequence_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)

# The communication URL's parser as a connect uses it.
keldor_test(NAME keldorimpl_connectionurl_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionURL_test.cpp)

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
  ${CMAKE_CURRENT_LIST_DIR}/Transaction_test.cpp DEPS ubx_testsupport)

# An encrypted connect through the connect sequence, against the loopback
# test server's TLS listener.
keldor_test(NAME keldorimpl_encrypted_connect_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/EncryptedConnect_test.cpp
  DEPS keldor_loopbackserver)

# Logon with a secure store key through the connect sequence, against the
# loopback test server; the store lies in the profile directory of a
# wrapped password database.
keldor_test(NAME keldorimpl_storekey_connect_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/StoreKeyConnect_test.cpp
  DEPS keldor_loopbackserver)
include(${PROJECT_SOURCE_DIR}/cmake/KeldorNssWrapper.cmake)
# The connect resolves "localhost" through the wrapper, which then loads the
# C library's resolver; ASan refuses that load with RTLD_DEEPBIND.
keldor_nss_wrapped_test(NAME keldorimpl_storekey_connect_test_nss_wrapped TARGET keldorimpl_storekey_connect_test
                        ENVIRONMENT NSS_WRAPPER_DISABLE_DEEPBIND=1)

# The Kerberos logon end to end against a private KDC and the test server.
keldor_test(NAME keldorimpl_kerberos_logon_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/KerberosLogon_test.cpp
  DEPS keldor_loopbackserver ubx_testsupport)
