# The in-memory catalog and the manual clock of the acceptor side's tests.
if(TARGET authentication)
  add_library(authentication_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/InMemoryCatalog.cpp)
  target_link_libraries(authentication_testsupport PUBLIC authentication keldor_testsupport)
endif()
