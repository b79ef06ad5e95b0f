# Builds WIREFEED.ZIP: the program, its guide and a sample settings file,
# the two text files with DOS line ends.
#   cmake -DPROGRAM=... -DSOURCE_DIR=... -DWORK_DIR=... -DZIP=... -DOUT=... -P package.cmake
file(MAKE_DIRECTORY ${WORK_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(name WIREFEED.TXT WIREFEED.CFG)
  file(READ ${SOURCE_DIR}/${name} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${WORK_DIR}/${name} "${text}")
endforeach()
file(COPY_FILE ${PROGRAM} ${WORK_DIR}/WIREFEED.COM)
file(REMOVE ${OUT})
execute_process(COMMAND ${ZIP} -q -X ${OUT} WIREFEED.COM WIREFEED.TXT WIREFEED.CFG
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zip failed: ${result}")
endif()
