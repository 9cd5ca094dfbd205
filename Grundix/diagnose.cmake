# Diagnostics of the operating-system layer: error codes and system errors,
# trace topics and the trace stream, assertions and crash handling, string
# functions and the timer.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/Errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/StringFunctions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/Timer.cpp)

keldor_test(NAME grundix_errors_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/Errors_test.cpp)
keldor_test(NAME grundix_string_functions_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/StringFunctions_test.cpp)
keldor_test(NAME grundix_timer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/impl/Timer_test.cpp CONCURRENCY)
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/Assert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/CrashDumpCerr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/impl/Crash.cpp)
keldor_test(NAME grundix_assert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/Assert_test.cpp)
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/DiagTopic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/TraceTopic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/TraceStream.cpp)
keldor_test(NAME grundix_trace_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/TraceTopic_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Diagnose/impl/TraceStream_test.cpp
  CONCURRENCY)
