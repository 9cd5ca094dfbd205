# Compiler warnings: the tree builds clean under -Wall -Wextra.
add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Clang's extra diagnostics on idioms the tree uses on purpose: pointer
  # arithmetic on literals, self-assignment in tests of assignment, typeid of
  # polymorphic expressions, messages from the message tables, and members
  # kept for their layout or for debug builds only.
  add_compile_options(-Wno-string-plus-int -Wno-self-assign-overloaded
                      -Wno-potentially-evaluated-expression -Wno-format-security
                      -Wno-unused-private-field)
endif()
# Warnings stop the project's own checks (scripts/test.sh turns this on for
# every build it makes), never a user's build: a newer compiler's new
# warnings must not break a released tree.
option(KELDOR_WERROR "Treat warnings as errors" OFF)
if(KELDOR_WERROR)
  add_compile_options(-Werror)
endif()
