# The layering check: every #include "folder/..." line under SRC names its
# own folder or a folder on a lower line of the layer table; imaging and
# platform never include each other. Run as
#   cmake -DSRC=path/to/src -P check_layers.cmake
# and fails, naming each offending line, when any include points elsewhere.

if(NOT SRC)
  message(FATAL_ERROR "check_layers: give -DSRC=<source folder>")
endif()

get_filename_component(SRC "${SRC}" ABSOLUTE)

# The layers from the ground up.
set(layers base imaging platform convert output pack cli python)

function(layer_rank name out)
  list(FIND layers ${name} rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.hpp ${SRC}/*.cpp ${SRC}/*.h)
set(bad "")
set(count 0)
foreach(rel ${files})
  string(REGEX MATCH "^[^/]+" own ${rel})
  layer_rank(${own} own_rank)
  if(own_rank LESS 0)
    string(APPEND bad "  ${rel}: ${own}/ is not a layer\n")
    continue()
  endif()
  file(STRINGS ${SRC}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    math(EXPR count "${count} + 1")
    if(NOT line MATCHES "\"([^\"/]+)/")
      string(APPEND bad "  ${rel}: ${line} (an include names its layer folder)\n")
      continue()
    endif()
    set(to ${CMAKE_MATCH_1})
    layer_rank(${to} to_rank)
    if(to_rank LESS 0)
      string(APPEND bad "  ${rel}: ${line} (${to}/ is not a layer)\n")
    elseif(NOT to STREQUAL own)
      if(NOT to_rank LESS own_rank)
        string(APPEND bad "  ${rel}: ${line} (${own} may not include ${to}: it is not below)\n")
      elseif((own STREQUAL "platform" AND to STREQUAL "imaging") OR (own STREQUAL "imaging" AND to STREQUAL "platform"))
        string(APPEND bad "  ${rel}: ${line} (imaging and platform never include each other)\n")
      endif()
    endif()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "check_layers: includes that do not point down:\n${bad}")
endif()
message(STATUS "check_layers: ${count} includes in ${SRC}, all pointing down")
