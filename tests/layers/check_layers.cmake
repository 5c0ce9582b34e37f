# cmake -DSOURCE_DIR=src -DLAYERS="util;io;..." [-DEXCEPTIONS="file=layer;..."] -P check_layers.cmake
#
# Fails when a source under SOURCE_DIR includes a header of a folder above its
# own in LAYERS, or of a folder that is not a layer, or when a folder of
# SOURCE_DIR is not in LAYERS. An exception "stack/filtered_epi.cpp=resample"
# lets that one file include as if it lived in the resample folder (where it
# is built).
cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "SOURCE_DIR and LAYERS are required")
endif()

set(failures "")

file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${SOURCE_DIR}/${entry} AND NOT entry IN_LIST LAYERS)
    list(APPEND failures "${entry}/ is not in the layer list")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder ${source})
  set(layer ${folder})
  foreach(exception IN LISTS EXCEPTIONS)
    if(exception MATCHES "^${source}=(.+)$")
      set(layer ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(FIND LAYERS ${layer} own)
  if(own EQUAL -1)
    continue() # reported above
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(NOT header MATCHES "/")
      list(APPEND failures "${source} includes \"${header}\" without its folder")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" target ${header})
    list(FIND LAYERS ${target} index)
    if(index EQUAL -1)
      list(APPEND failures "${source} includes \"${header}\" from ${target}/, which is not a layer")
    elseif(index GREATER own)
      list(APPEND failures "${source} (${layer}) includes \"${header}\" from the higher layer ${target}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Includes that break the layer order:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources include only their own layer and those below it")
