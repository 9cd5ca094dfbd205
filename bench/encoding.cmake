# The encoding support library's hot paths: UTF-8 to UCS-2 and to CESU-8
# through the conversion entry point next to the foundation's UTF-8 to
# UTF-16 routine, CESU-8 produced by the iterator straight into a buffer,
# and formatted printing next to snprintf.
if(TARGET encoding)
  keldor_bench(NAME encoding_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoding_bench.cpp DEPS encoding)
endif()
