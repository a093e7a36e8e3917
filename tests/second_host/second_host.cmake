# Script behind ToolBoxBuildsOnASecondHostPlatform: configures and builds
# project/ (the toolbox on the host target ZELMinimalHost), then hands the
# build to the consumer check. The stand-in must appear nowhere in the
# install: neither its library nor its headers nor its product builder.
set(build ${WORK}/build)
file(REMOVE_RECURSE ${build})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE} -B ${build} -G ${GENERATOR}
                  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
                  -DZELMAT_SOURCE_DIR=${ZELMAT_SOURCE_DIR} -DZELMAT_WERROR=ON
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configure on the second host failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --parallel ${JOBS} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "build on the second host failed: ${rc}")
endif()

set(BUILD_DIR ${build})
set(PREFIX ${WORK}/prefix)
set(CONSUMER_BUILD ${WORK}/consumer-build)
set(SANITIZE OFF)
set(EXPECT_BUILDER OFF)
set(ABSENT lib/libZELHostPlatform.so* lib/libZELHostProductBuilder.so* include/ZELHostPlatform
           lib/cmake/ZELMatToolBox/ZELMatToolBoxProductBuilderTargets.cmake)
include(${CHECK_INSTALL})
