# The preloadable heap wrapper that fails chosen requests of chosen shared
# objects, for allocation-failure sweeps of code driven from Python. It is
# never instrumented itself: under AddressSanitizer it sits in front of the
# sanitizer's heap and hands every request on to it.
add_library(keldor_failing_heap SHARED ${CMAKE_CURRENT_LIST_DIR}/FailingHeap.cpp)
target_link_libraries(keldor_failing_heap PRIVATE ${CMAKE_DL_LIBS} gcc_s)
foreach(property COMPILE_OPTIONS LINK_OPTIONS)
  get_target_property(options keldor_failing_heap ${property})
  if(options)
    list(FILTER options EXCLUDE REGEX "sanitize|shared-libsan")
    set_target_properties(keldor_failing_heap PROPERTIES ${property} "${options}")
  endif()
endforeach()
set_target_properties(keldor_failing_heap PROPERTIES CXX_VISIBILITY_PRESET default)
