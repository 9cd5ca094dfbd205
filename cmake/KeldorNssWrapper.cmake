# keldor_nss_wrapped_test(NAME name TARGET program [LABELS label] [ENVIRONMENT k=v...])
#   Runs a test program once more, as the ctest test `name`, under
#   nss_wrapper (Debian's libnss-wrapper) with a password database of one
#   entry: the current user, whose home directory is <build>/nss/<name>/home.
#   HOME points elsewhere, so what the program finds through the password
#   database is told apart from what HOME names. The program learns the home
#   directory from KELDOR_NSS_HOME; its tests skip themselves without it.
#   LABELS replaces the label "unit" (unit-concurrency: the ThreadSanitizer
#   build runs it too).
function(keldor_nss_wrapped_test)
  cmake_parse_arguments(T "" "NAME;TARGET;LABELS" "ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  get_target_property(left_out ${T_TARGET} EXCLUDE_FROM_ALL)
  if(left_out)
    return()  # a unit test program this build does not run
  endif()
  find_library(KELDOR_NSS_WRAPPER_LIBRARY nss_wrapper)
  if(NOT KELDOR_NSS_WRAPPER_LIBRARY)
    message(FATAL_ERROR "libnss_wrapper not found: run scripts/install-deps.sh")
  endif()
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND id -g OUTPUT_VARIABLE gid OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(root ${PROJECT_BINARY_DIR}/nss/${T_NAME})
  file(MAKE_DIRECTORY ${root}/home)
  file(WRITE ${root}/passwd "${user}:x:${uid}:${gid}:keldor test user:${root}/home:/bin/sh\n")
  file(WRITE ${root}/group "${user}:x:${gid}:\n")
  add_test(NAME ${T_NAME} COMMAND ${T_TARGET})
  # ASan wants to come first among the loaded libraries; the preloaded
  # wrapper comes before it, which is harmless here.
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABELS} TIMEOUT 600
    ENVIRONMENT "LD_PRELOAD=${KELDOR_NSS_WRAPPER_LIBRARY};NSS_WRAPPER_PASSWD=${root}/passwd;NSS_WRAPPER_GROUP=${root}/group;KELDOR_NSS_HOME=${root}/home;HOME=/nonexistent-keldor-home;${T_ENVIRONMENT}"
    ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::verify_asan_link_order=0;TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan-nss-wrapper.supp")
endfunction()
