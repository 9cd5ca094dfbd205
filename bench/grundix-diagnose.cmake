# Hot paths of the operating-system layer's diagnostics: the microsecond
# clock next to gettimeofday, a trace record whose topic is off, a short
# record handed to a handler, and bounded formatting next to snprintf.
if(TARGET grundix)
  keldor_bench(NAME grundix_diagnose_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/grundix_diagnose_bench.cpp DEPS grundix)
endif()
