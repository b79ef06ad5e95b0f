# The DOS programs build on a machine without the host test libraries:
# configures DIR from SOURCE with GoogleTest and CLI11 hidden, builds only
# WIREFEED.COM there and compares it with the main build's image (IMAGE).
#   cmake -DSOURCE=... -DDIR=... -DGENERATOR=... -DCXX=... -DIMAGE=... -P dos_alone.cmake
file(REMOVE_RECURSE ${DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${DIR} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
          -DWIREFEED_DOSBOX_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest and CLI11 failed:\n${out}")
endif()
foreach(missing "GoogleTest not found" "CLI11 not found")
  string(FIND "${out}" "${missing}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the configuration did not report \"${missing}\":\n${out}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${DIR} --target WIREFEED
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "WIREFEED.COM did not build without GoogleTest and CLI11:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIR}/dos/WIREFEED.COM ${IMAGE} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "WIREFEED.COM built without the test libraries differs from ${IMAGE}")
endif()
file(REMOVE_RECURSE ${DIR})
message(STATUS "WIREFEED.COM builds without GoogleTest and CLI11, byte for byte the same")
