# Fails when a source file under DIR includes, by its path from the source
# root, a header whose path begins with FORBIDDEN: a layer's part that must
# not reach up into another. Run with -DDIR=... -DFORBIDDEN=...
file(GLOB_RECURSE sources ${DIR}/*.c ${DIR}/*.cpp ${DIR}/*.h ${DIR}/*.hpp)
if(NOT sources)
  message(FATAL_ERROR "no sources under ${DIR}")
endif()
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${FORBIDDEN}")
  foreach(line IN LISTS includes)
    string(APPEND found "\n${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${DIR} includes ${FORBIDDEN}:${found}")
endif()
