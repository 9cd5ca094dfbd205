# The crypto configuration: the settings record, the process-wide default
# configuration and the per-connection client configuration.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Configuration/Configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Configuration/DefaultConfiguration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Configuration/ClientConfiguration.cpp)
keldor_test(NAME crypto_configuration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Configuration/Configuration_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Configuration/ProviderSelection_test.cpp)
add_dependencies(crypto_configuration_test qevcrypto_standin)
target_compile_definitions(crypto_configuration_test PRIVATE
  KELDOR_QEVCRYPTO_ROOT="${KELDOR_QEVCRYPTO_ROOT}"
  KELDOR_QEVCRYPTO_SID="${KELDOR_QEVCRYPTO_SID}"
  KELDOR_QEVCRYPTO_INSTANCE="${KELDOR_QEVCRYPTO_INSTANCE}")
