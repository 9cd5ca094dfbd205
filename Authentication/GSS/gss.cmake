# The GSS-API binding: object identifiers, GSS errors, the library provider
# and the process-wide manager, names, contexts, credentials, the host
# principal lookup and delegation.
target_sources(${KELDOR_LAYER} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Oid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostPrincipal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Credential.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Delegation.cpp)
target_link_libraries(${KELDOR_LAYER} PUBLIC ${CMAKE_DL_LIBS})

# Tests of the GSS-API binding: identifiers, errors and object creation, and the binding
# against MIT Kerberos in a private realm with python3-gssapi as the peer.
keldor_test(NAME authentication_gss_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Oid_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Error_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ObjectCreation_test.cpp
  DEPS ubx_testsupport)
keldor_test(NAME authentication_gss_kdc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Binding_test.cpp)

# Makes the test program target look for the GSS-API library in dir first.
function(keldor_gss_library_dir target dir)
  set_target_properties(${target} PROPERTIES BUILD_RPATH ${dir})
  # DT_RPATH rather than DT_RUNPATH: it also applies when the sanitizer's
  # runtime is the caller of dlopen.
  target_link_options(${target} PRIVATE -Wl,--disable-new-dtags)
  if(TEST ${target} AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT KELDOR_SANITIZE STREQUAL "")
    # Clang's sanitizer runtime is a shared library: dlopen runs from it, and
    # the program's rpath no longer steers the search. The symbolizer, which
    # the leak checker needs to match its suppressions, must not load the
    # stand-ins.
    set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT "LD_LIBRARY_PATH=${dir}"
                 "ASAN_SYMBOLIZER_PATH=${PROJECT_SOURCE_DIR}/tests/support/symbolizer/llvm-symbolizer")
  endif()
endfunction()

# A stand-in GSS-API library, found first by its test program through the
# program's run path; two variants lack one entry point each.
set(KELDOR_FAKE_GSS_DIR ${CMAKE_CURRENT_BINARY_DIR}/fakegss)
foreach(variant IN ITEMS full nowrap noimport)
  add_library(fakegss_${variant} MODULE ${CMAKE_CURRENT_LIST_DIR}/testlib/FakeGssLibrary.cpp)
  target_include_directories(fakegss_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(fakegss_${variant} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KELDOR_FAKE_GSS_DIR}
                        CXX_VISIBILITY_PRESET hidden)
endforeach()
set_target_properties(fakegss_full PROPERTIES OUTPUT_NAME gssapi_krb5 PREFIX lib SUFFIX .so.2)
target_compile_definitions(fakegss_nowrap PRIVATE FAKE_WITHOUT_WRAP)
target_compile_definitions(fakegss_noimport PRIVATE FAKE_WITHOUT_IMPORT_CRED)
keldor_test(NAME authentication_gss_fake_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FakeLibrary_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TraceRecords_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ArgumentChecks_test.cpp)
add_dependencies(authentication_gss_fake_test fakegss_full fakegss_nowrap fakegss_noimport)
target_compile_definitions(authentication_gss_fake_test PRIVATE FAKE_GSS_DIR="${KELDOR_FAKE_GSS_DIR}")
keldor_gss_library_dir(authentication_gss_fake_test ${KELDOR_FAKE_GSS_DIR})

# Every entry point of the binding's interface with each argument at the
# edges of its type and each object in its states, over the stand-in
# library; its rows must cover the interface's declarations.
keldor_test(NAME authentication_gss_sweep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BindingSweep_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BindingSweepManagerRows.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BindingSweepIdentifierRows.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BindingSweepCredentialRows.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BindingSweepProviderRows.cpp
  DEPS ubx_testsupport)
keldor_declared_entries(authentication_gss_sweep_test
  HEADERS Authentication/GSS/Manager.hpp Authentication/GSS/Context.hpp Authentication/GSS/Provider.hpp
          Authentication/GSS/Credential.hpp Authentication/GSS/Name.hpp Authentication/GSS/Oid.hpp
          Authentication/GSS/Error.hpp)
if(TARGET authentication_gss_sweep_test)
  get_target_property(type authentication_gss_sweep_test TYPE)
  if(type STREQUAL "EXECUTABLE")
    add_dependencies(authentication_gss_sweep_test fakegss_full)
    set_target_properties(authentication_gss_sweep_test PROPERTIES BUILD_RPATH ${KELDOR_FAKE_GSS_DIR})
    target_link_options(authentication_gss_sweep_test PRIVATE -Wl,--disable-new-dtags)
  endif()
  set(gss_sweep_environment "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT KELDOR_SANITIZE STREQUAL "")
    set(gss_sweep_environment "LD_LIBRARY_PATH=${KELDOR_FAKE_GSS_DIR}"
        "ASAN_SYMBOLIZER_PATH=${PROJECT_SOURCE_DIR}/tests/support/symbolizer/llvm-symbolizer")
  endif()
  if(TEST authentication_gss_sweep_test AND gss_sweep_environment)
    set_property(TEST authentication_gss_sweep_test APPEND PROPERTY ENVIRONMENT ${gss_sweep_environment})
  endif()
  keldor_deep_run(authentication_gss_sweep_test ENVIRONMENT ${gss_sweep_environment})
endif()

# Allocation failure at every entry point, over the stand-in library, with
# the failing heap preloaded (in front of the sanitizer's runtime, which
# must then not insist on coming first).
keldor_test(NAME authentication_gss_alloc_failure_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AllocationFailure_test.cpp)
add_dependencies(authentication_gss_alloc_failure_test fakegss_full keldor_failing_heap)
set_target_properties(authentication_gss_alloc_failure_test PROPERTIES BUILD_RPATH ${KELDOR_FAKE_GSS_DIR})
target_link_options(authentication_gss_alloc_failure_test PRIVATE -Wl,--disable-new-dtags)
keldor_preload_failing_heap(authentication_gss_alloc_failure_test "LD_LIBRARY_PATH=${KELDOR_FAKE_GSS_DIR}")

# The binding in a process where no GSS-API library loads: files of the
# library's names that are not libraries come first on the program's search
# path, where the loader stops at them.
set(KELDOR_NO_GSS_DIR ${CMAKE_CURRENT_BINARY_DIR}/nogss)
foreach(name IN ITEMS libgssapi_krb5.so.2 libgssapi_krb5.so)
  file(WRITE ${KELDOR_NO_GSS_DIR}/${name} "not a library\n")
endforeach()
keldor_test(NAME authentication_gss_without_library_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WithoutLibrary_test.cpp)
keldor_gss_library_dir(authentication_gss_without_library_test ${KELDOR_NO_GSS_DIR})
