# Sanitizer builds of the unit tests (selected by KELDOR_SANITIZE).
if(KELDOR_SANITIZE STREQUAL "address")
  # UndefinedBehaviorSanitizer's null and alignment checks instrument every
  # memory access and cost about a third of the sanitizer build's compile
  # time; they are left out. AddressSanitizer still reports a null access
  # (as a fault with its stack), and the wire data is read with memcpy.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KELDOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KELDOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KELDOR_SANITIZE must be empty, 'address' or 'thread'")
endif()
# The sanitizer builds exist for the tests; keep their debug info light.
if(NOT KELDOR_SANITIZE STREQUAL "")
  add_compile_options(-g1)
endif()
