# The secure store: a logon data lookup (four record reads) in stores of
# growing size.
if(TARGET securestore)
  keldor_bench(NAME securestore_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/securestore_bench.cpp DEPS securestore)
endif()
