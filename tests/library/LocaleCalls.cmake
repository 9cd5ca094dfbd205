# The check that every locale-dependent C library call of the shipped
# libraries runs in the C locale or has its reason listed
# (check_locale_calls.py, locale_call_exclusions.py): it reads the archives
# of libkeldor.so and the archives they link, libkeldor.so itself and the
# Python module, and the Ninja build's dependency log. Its rules are tested
# on small builds of their own.
add_test(NAME library_locale_calls_check_rules
         COMMAND ${KELDOR_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_locale_calls_test.py)
set_tests_properties(library_locale_calls_check_rules PROPERTIES LABELS library TIMEOUT 120)
if(NOT CMAKE_GENERATOR MATCHES "Ninja" OR NOT TARGET keldor)
  return()
endif()
get_property(locale_call_archives GLOBAL PROPERTY KELDOR_LAYERS)
foreach(layer IN LISTS locale_call_archives)
  get_target_property(linked ${layer} LINK_LIBRARIES)
  foreach(library IN LISTS linked)
    if(TARGET ${library})
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND locale_call_archives ${library})
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES locale_call_archives)
set(locale_call_units "")
foreach(target IN LISTS locale_call_archives ITEMS keldor dirodiru)
  if(TARGET ${target})
    string(APPEND locale_call_units "$<TARGET_FILE:${target}> ${target}\n")
  endif()
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/locale_call_units.txt CONTENT "${locale_call_units}")
add_test(NAME library_locale_calls
         COMMAND ${KELDOR_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_locale_calls.py --root ${PROJECT_SOURCE_DIR}
                 --build ${PROJECT_BINARY_DIR} --units ${PROJECT_BINARY_DIR}/locale_call_units.txt)
set_tests_properties(library_locale_calls PROPERTIES LABELS library TIMEOUT 120)
