# Failing system calls on purpose, for the sweeps over the system calls of
# the operating-system layer, the secure store and the client socket:
# link-time wrappers of the
# C library's calls. A test program that lists keldor_system_call_faults in
# its DEPS is linked with every wrapped call named to the linker; no other
# program sees the wrappers.
add_library(keldor_system_call_faults STATIC ${CMAKE_CURRENT_LIST_DIR}/SystemCallFaults.cpp)
target_link_libraries(keldor_system_call_faults PUBLIC keldor_testsupport)
foreach(call IN ITEMS open open64 read write pread pread64 pwrite pwrite64 fsync fdatasync ftruncate ftruncate64
                      rename link unlink mkdir close opendir readdir readdir64 closedir select poll fwrite fflush
                      fclose fdopen sleep socket connect recv send sendmsg)
  target_link_options(keldor_system_call_faults INTERFACE "LINKER:--wrap=${call}")
endforeach()
