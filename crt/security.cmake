# Security and time routines of the portable C runtime: digests, HMAC and
# PBKDF2, base64/base16, DES and the record cipher, the random generator,
# clocks, continuous local time and fixed-length strings.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/krn/ha/hamd5.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/ha/hasha.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/ha/hacrc32.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/ha/haxx.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/ha/hahmac.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/ha/hacoder.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/kstl/kstldes.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/kstl/kstlrecord.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/kstl/kstlkey.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/kstl/kstlcodec.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/perf/pfclock.c
  ${CMAKE_CURRENT_LIST_DIR}/sec/rng/rng.c
  ${CMAKE_CURRENT_LIST_DIR}/sec/rng/rngtrace.c
  ${CMAKE_CURRENT_LIST_DIR}/flat/contloct.c
  ${CMAKE_CURRENT_LIST_DIR}/krn/rscp/strf.c
)

keldor_test(NAME crt_hash_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/ha/haxx_test.cpp)
keldor_test(NAME crt_coder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/ha/hacoder_test.cpp)
keldor_test(NAME crt_kstl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/kstl/kstl_test.cpp)
keldor_test(NAME crt_clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/perf/pfclock_test.cpp)
keldor_test(NAME crt_rng_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sec/rng/rng_test.cpp)
keldor_test(NAME crt_rng_concurrency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sec/rng/rng_concurrency_test.cpp CONCURRENCY)
keldor_test(NAME crt_localtime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/flat/contloct_test.cpp)
keldor_test(NAME crt_localtime_zones_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/flat/contloct_zones_test.cpp)
keldor_deep_run(crt_localtime_zones_test)
keldor_test(NAME crt_fixedstring_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/krn/rscp/strf_test.cpp)
