# UTF-16 library: strings and memory, character classes and case, formatted
# output, trace and dumps, stream output, and the UTF-16 wrappers of C
# library calls.
set(u16dir ${CMAKE_CURRENT_LIST_DIR}/i18n/qevu16)
target_sources(${KELDOR_LAYER} PRIVATE
  ${u16dir}/u16_str.c
  ${u16dir}/u16_mem.c
  ${u16dir}/u16_cty.c
  ${u16dir}/u16_aux.c
  ${u16dir}/u16_put.c
  ${u16dir}/u16_prnt.c
  ${u16dir}/u16_FrmOut.c
  ${u16dir}/u16_OutStr.c
  ${u16dir}/u16_OutCon.c
  ${u16dir}/u16_OutCS.c
  ${u16dir}/nlsui_conv.c
  ${u16dir}/nlsui_case.c
  ${u16dir}/nlsui_wrap.c
  ${u16dir}/nlsui_env.c
  ${u16dir}/nlsui_print.c
)

keldor_test(NAME crt_u16_str_test SOURCES ${u16dir}/u16_str_test.cpp)
keldor_test(NAME crt_u16_cty_test SOURCES ${u16dir}/u16_cty_test.cpp)
keldor_test(NAME crt_u16_aux_test SOURCES ${u16dir}/u16_aux_test.cpp)
keldor_test(NAME crt_u16_put_test SOURCES ${u16dir}/u16_put_test.cpp)
keldor_test(NAME crt_u16_prnt_test SOURCES ${u16dir}/u16_prnt_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/BoundedAllocations.cpp)
keldor_test(NAME crt_nlsui_test SOURCES ${u16dir}/nlsui_test.cpp)
keldor_test(NAME crt_u16_prnt_grammar_test SOURCES ${u16dir}/u16_prnt_grammar_test.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/BoundedAllocations.cpp)
keldor_deep_run(crt_u16_prnt_grammar_test)
