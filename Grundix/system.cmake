# System access of the operating-system layer: the POSIX call wrappers and
# their retry rules, the environment, process id and clock, memory mapping,
# and files, directories and paths.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/System/impl/UX.cpp
  ${CMAKE_CURRENT_LIST_DIR}/System/impl/Environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/System/impl/SystemTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/System/impl/MemoryMapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/System/impl/DateTimeText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IO/FileAccess/impl/FileAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IO/FileAccess/impl/Paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IO/FileAccess/impl/DirectoryIterator.cpp)

keldor_test(NAME grundix_system_ux_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/System/impl/UX_test.cpp)
keldor_test(NAME grundix_system_environment_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/System/impl/Environment_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/System/impl/SystemTime_test.cpp)
keldor_test(NAME grundix_memory_mapping_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/System/impl/MemoryMapping_test.cpp
  DEPS ubx_testsupport)
keldor_test(NAME grundix_file_access_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/IO/FileAccess/impl/FileAccess_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IO/FileAccess/impl/Paths_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IO/FileAccess/impl/DirectoryIterator_test.cpp)
keldor_test(NAME grundix_system_call_faults_test SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/IO/FileAccess/impl/SystemCallFaults_test.cpp DEPS keldor_system_call_faults)
