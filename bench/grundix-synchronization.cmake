# The operating-system layer's locks: uncontended and re-entrant locking, the
# spin lock, the one-time initialisation fast path and the current context.
if(TARGET grundix)
  keldor_bench(NAME grundix_synchronization_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/grundix_synchronization_bench.cpp DEPS grundix)
endif()
