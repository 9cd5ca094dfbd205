# Compiler warnings: the tree builds clean under -Wall -Wextra.
add_compile_options(-Wall -Wextra)
option(KELDOR_WERROR "Treat warnings as errors" ON)
if(KELDOR_WERROR)
  add_compile_options(-Werror)
endif()
