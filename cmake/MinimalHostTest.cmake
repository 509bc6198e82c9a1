# cmake -P: installs the kit from BUILD_DIR into WORK_DIR/kit, builds the minimal host app of
# SOURCE_DIR against it (find_package(Orvex)) and runs it; it must end with its result.
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR CXX_COMPILER)
  if(NOT ${var})
    message(FATAL_ERROR "MinimalHostTest: ${var} is not set")
  endif()
endforeach()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "MinimalHostTest: ${what} failed (${status}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run_step("installing the kit" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/kit)
set(launcher)
if(CXX_LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
run_step("configuring the host" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/host
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
  -DCMAKE_PREFIX_PATH=${WORK_DIR}/kit)
run_step("building the host" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run_step("running the host" ${WORK_DIR}/host/minimal-host)
if(NOT step_output MATCHES "\"totalRepsCompleted\": 4")
  message(FATAL_ERROR "MinimalHostTest: the host did not end with its result:\n${step_output}")
endif()
if(step_output MATCHES "Could not find resource bundle|not found in SDK bundle")
  message(FATAL_ERROR "MinimalHostTest: the kit did not find its resources:\n${step_output}")
endif()
message(STATUS "MinimalHostTest: the installed kit ran the workout to its result")
