# The GSS-API binding: object identifiers, GSS errors, the library provider
# and the process-wide manager, names, contexts, credentials, the host
# principal lookup and delegation.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GSS/Oid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GSS/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GSS/Provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GSS/HostPrincipal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GSS/Manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GSS/Name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GSS/Credential.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GSS/Context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GSS/Delegation.cpp)
target_link_libraries(${KELDOR_LAYER} PUBLIC ${CMAKE_DL_LIBS})
