# Sanitizer builds of the unit tests (selected by KELDOR_SANITIZE).
if(KELDOR_SANITIZE STREQUAL "address")
  # UndefinedBehaviorSanitizer's null and alignment checks instrument every
  # memory access and cost about a third of the sanitizer build's compile
  # time; they are left out. AddressSanitizer still reports a null access
  # (as a fault with its stack), and the wire data is read with memcpy.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Checks clang adds over g++'s: the tests hand the API out-of-range
    # enumeration values on purpose, and the crypto library is called through
    # pointers resolved by name.
    add_compile_options(-fno-sanitize=enum,function)
    # Sized deallocation as g++ has it, so that a program replacing the
    # global operator delete replaces its sized form too.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsized-deallocation>)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT KELDOR_FUZZ)
    # The library links with -z defs: clang's runtime must be a shared
    # library for it to resolve the sanitizer symbols, found by rpath.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
                    OUTPUT_VARIABLE keldor_clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan "-Wl,-rpath,${keldor_clang_runtime_dir}")
  endif()
elseif(KELDOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KELDOR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KELDOR_SANITIZE must be empty, 'address' or 'thread'")
endif()
# The sanitizer builds exist for the tests; keep their debug info light
# (line tables for the sanitizers' stacks). Their debug sections are not
# compressed: compressing them in each of the few hundred test programs'
# links took more CPU time than the tenth of the tree's disk it saved.
if(NOT KELDOR_SANITIZE STREQUAL "")
  add_compile_options(-g1)
endif()
# The AddressSanitizer build runs every unit test against the layers, which
# it optimises at -O1 (keldor_layer), the level the sanitizer is meant for:
# the long scans and conversions run several times faster and the unit test
# stage takes a quarter less time, every check kept, while the layers take
# two fifths more to compile. Test code stays unoptimised, where -O1 would
# double its compile time.
set(KELDOR_SANITIZED_LAYER_OPTIONS "")
if(KELDOR_SANITIZE STREQUAL "address")
  set(KELDOR_SANITIZED_LAYER_OPTIONS $<$<CONFIG:Debug>:-O1>)
endif()
