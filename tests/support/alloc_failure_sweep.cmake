# Allocation failure through the whole test suite (alloc_failure_sweep.py):
# every unit test of the AddressSanitizer build again with each of its
# allocations failing in turn. Its completeness check and a slice drawn from
# the day's seed, in shares that ctest can run side by side, are unit tests
# of that build; the complete run is its test alloc_failure_sweep_deep.
if(KELDOR_SANITIZE STREQUAL "address" AND KELDOR_UNIT_TESTS)
  set(alloc_failure_sweep ${KELDOR_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/alloc_failure_sweep.py --build ${PROJECT_BINARY_DIR})
  add_test(NAME alloc_failure_sweep_check COMMAND ${alloc_failure_sweep} check)
  set_tests_properties(alloc_failure_sweep_check PROPERTIES LABELS unit TIMEOUT 300)
  add_test(NAME alloc_failure_sweep_mode_setup
           COMMAND ${KELDOR_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/alloc_failure_mode_setup_test.py
                   $<TARGET_FILE:testsupport_test>)
  set_tests_properties(alloc_failure_sweep_mode_setup PROPERTIES LABELS unit TIMEOUT 120)
  add_test(NAME alloc_failure_sweep_environment
           COMMAND ${KELDOR_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/alloc_failure_environment_test.py)
  set_tests_properties(alloc_failure_sweep_environment PROPERTIES LABELS unit TIMEOUT 60)
  add_test(NAME alloc_failure_sweep_journal
           COMMAND ${KELDOR_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/alloc_failure_journal_test.py ${PROJECT_BINARY_DIR})
  set_tests_properties(alloc_failure_sweep_journal PROPERTIES LABELS unit TIMEOUT 300)
  set(alloc_failure_sweep_shares 3)
  math(EXPR last_share "${alloc_failure_sweep_shares} - 1")
  foreach(share RANGE ${last_share})
    add_test(NAME alloc_failure_sweep_slice_${share}
             COMMAND ${alloc_failure_sweep} run --jobs 1 --shard ${share}/${alloc_failure_sweep_shares})
    # The slices are among the longest unit tests: they start first, so that
    # none is left running alone at the end of a run of tests side by side.
    set_tests_properties(alloc_failure_sweep_slice_${share} PROPERTIES LABELS unit TIMEOUT 900 COST 1000)
  endforeach()
  keldor_deep_run(alloc_failure_sweep COMMAND ${alloc_failure_sweep} run --jobs 8 --verbose)
endif()
