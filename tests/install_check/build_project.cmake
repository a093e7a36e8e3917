# build_project(WHAT SOURCE BUILD [configure arguments...]): configures the
# CMake project SOURCE into a fresh folder BUILD with the script's GENERATOR
# and CXX, then builds it with JOBS parallel jobs (the generator's default
# when JOBS is empty). A failure of either step ends the script, naming WHAT.
function(build_project what source build)
  file(REMOVE_RECURSE ${build})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
                    ${ARGN}
                  RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "configuring ${what} failed: ${rc}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel ${JOBS} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "building ${what} failed: ${rc}")
  endif()
endfunction()
