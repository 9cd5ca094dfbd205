# Thread library, kernel trace with its administration and print helpers,
# and the thread-safe replacements of C library calls.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thrxx.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thrcsuxi.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thruxi.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/dptrc.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/dptrcpattern.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrcfiles.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrcthrfiles.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrccomps.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrcparams.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrclogging.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrcindent.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrcheader.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrclog.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/ctrcsyslog.c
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

# The thread-safe replacements carry the C library's own names. They are
# kept out of the layer archive so that test programs linking the layer keep
# the C library's versions; the shared library takes them in whole and
# keeps them internal (hidden visibility, not in the version script), so
# that every call inside the library binds to them.
add_library(crt_libc_replacements STATIC ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thruxi_libc.c)
target_include_directories(crt_libc_replacements PRIVATE $<TARGET_PROPERTY:crt,INTERFACE_INCLUDE_DIRECTORIES>)
# A program that links the replacements needs the layer after them; the
# shared library takes the layer in whole anyway, and naming it twice there
# is refused.
target_link_libraries(crt_libc_replacements INTERFACE
  "$<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,keldor>>:crt>")
set_property(GLOBAL APPEND PROPERTY KELDOR_LAYERS crt_libc_replacements)

keldor_test(NAME crt_thruxi_libc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thruxi_libc_test.cpp
  DEPS crt_libc_replacements)
keldor_test(NAME crt_thruxi_libc_stress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/thr/thruxi_libc_stress_test.cpp
  DEPS crt_libc_replacements
  CONCURRENCY)
keldor_test(NAME crt_dptrc_stress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/dptrc/dptrc_stress_test.cpp
  CONCURRENCY)
