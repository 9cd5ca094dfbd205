# The chunk codecs in MB/s on the segment kinds of table chunks (blank-filled
# rows, random bytes, ASCII and non-ASCII UTF-16), next to memcpy.
keldor_bench(NAME chunk_codecs_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_codecs_bench.cpp DEPS grundix)
