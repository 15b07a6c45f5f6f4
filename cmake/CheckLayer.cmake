# Checks what one layer's sources can include: the headers of the layers
# below it and of its own, and nothing of the layers above it nor of the
# tests' fakes. Run by ctest (src/CMakeLists.txt) as
#   cmake -DCXX=compiler -DLAYER=name -DINCLUDES=dir|dir|... -DSOURCE_DIR=src
#         -DWORK=folder -P CheckLayer.cmake
# with the include folders the build gives that layer's library. The table
# below is the drawing of docs/ARCHITECTURE.md, written apart from the
# libraries' declarations so that a link added against it fails here.

cmake_minimum_required(VERSION 3.25)

set(LAYERS util spool platform server shell tracking ui core)
set(BELOW_util "")
set(BELOW_spool util)
set(BELOW_platform util)
set(BELOW_server spool util)
set(BELOW_shell platform util)
set(BELOW_tracking server spool platform util)
set(BELOW_ui shell platform util)
set(BELOW_core tracking server spool platform ui shell util)

foreach(var CXX LAYER INCLUDES SOURCE_DIR WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckLayer.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT LAYER IN_LIST LAYERS)
  message(FATAL_ERROR "${LAYER} is not a layer (${LAYERS})")
endif()

# One header of each folder stands for the folder: the layers' roots hold
# whole folders, so a folder is seen whole or not at all.
set(probe "")
foreach(other ${LAYERS} testing)
  file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${other}/*.hpp)
  list(SORT headers)
  list(GET headers 0 header)
  if(other STREQUAL LAYER OR other IN_LIST BELOW_${LAYER})
    string(APPEND probe "#if !__has_include(\"${header}\")\n"
                        "#error \"${LAYER} does not find ${header}, of a layer it may use\"\n#endif\n")
  else()
    string(APPEND probe "#if __has_include(\"${header}\")\n"
                        "#error \"${LAYER} finds ${header}, of a layer it must not use\"\n#endif\n")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/${LAYER}_layer_probe.cpp)
file(WRITE ${source} "${probe}")
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags "")
foreach(dir ${dirs})
  list(APPEND flags "-I${dir}")
endforeach()
execute_process(COMMAND ${CXX} -std=c++20 -E -o /dev/null ${flags} ${source}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the ${LAYER} layer's include folders break the layering:\n${err}")
endif()
message(STATUS "${LAYER} sees exactly its own folder and the layers below it")
