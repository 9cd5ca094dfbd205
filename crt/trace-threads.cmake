# Thread library, kernel trace with its administration and print helpers,
# and the thread-safe replacements of C library calls.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thrxx.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thrcsuxi.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thruxi.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/dptrc.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrcadm.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/dpprint.c
)

keldor_test(NAME crt_thr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thr_test.cpp)
keldor_test(NAME crt_thr_stress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thr_stress_test.cpp
  CONCURRENCY)
keldor_test(NAME crt_dptrc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/dptrc_test.cpp)
keldor_test(NAME crt_ctrcadm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrcadm_test.cpp)
keldor_test(NAME crt_dpprint_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/dpprint_test.cpp)
