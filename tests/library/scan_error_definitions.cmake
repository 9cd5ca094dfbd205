# Lists the error codes the layers define: reads the manifest (lines
# "<layer>|<source file>") and writes one line KELDOR_ERROR(layer, prefix,
# name) for every UBXC_DEFINE_ERROR(prefix, name, ...) of those files, and
# KELDOR_ERROR_FUNCTION(layer, Crypto__name) for every
# CRYPTO_DEFINE_ERROR(name, ...) of the crypto layer's own form.
# Run with: cmake -DMANIFEST=<file> -DOUTPUT=<file> -P scan_error_definitions.cmake
file(STRINGS ${MANIFEST} entries)
set(out "// Generated from the layers' sources: every error code they define.\n")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 layer)
  list(GET parts 1 source)
  # Only the macro's name and its first two arguments are matched: the
  # message texts may hold brackets and semicolons, which CMake lists split on.
  file(READ ${source} text)
  string(REGEX MATCHALL "UBXC_DEFINE_ERROR\\([A-Za-z_0-9]+, *[A-Za-z_0-9]+," definitions "${text}")
  foreach(definition IN LISTS definitions)
    string(REGEX MATCH "\\(([A-Za-z_0-9]+), *([A-Za-z_0-9]+)," unused "${definition}")
    string(APPEND out "KELDOR_ERROR(${layer}, ${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})\n")
  endforeach()
  # At the start of a line: not the macro's own #define.
  string(REGEX MATCHALL "\nCRYPTO_DEFINE_ERROR\\([A-Za-z_0-9]+," definitions "${text}")
  foreach(definition IN LISTS definitions)
    string(REGEX MATCH "\\(([A-Za-z_0-9]+)," unused "${definition}")
    string(APPEND out "KELDOR_ERROR_FUNCTION(${layer}, Crypto__${CMAKE_MATCH_1})\n")
  endforeach()
endforeach()
# Rewritten only when the list changed, so that the test is not rebuilt for
# every edit of a layer.
file(WRITE ${OUTPUT}.new "${out}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
