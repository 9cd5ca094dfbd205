# The UTF-16 library next to its nearest standard counterparts: word-at-a-time
# lengths and bounded copies, UTF-16 to UTF-8 conversion, and formatted output.
keldor_bench(NAME utf16_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf16_bench.cpp DEPS crt)
