# The crypto configuration: the settings record, the process-wide default
# configuration and the per-connection client configuration.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Configuration/Configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Configuration/DefaultConfiguration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Configuration/ClientConfiguration.cpp)
