# Script behind ToolBoxBuildsOnASecondHostPlatform: configures and builds
# project/ (the toolbox on the host target ZELMinimalHost), then hands the
# build to the consumer check. The stand-in must appear nowhere in the
# install: neither its library nor its headers nor its product builder.
include(${CMAKE_CURRENT_LIST_DIR}/../install_check/build_project.cmake)
set(build ${WORK}/build)
build_project("the toolbox on the second host" ${PROJECT_SOURCE} ${build} -DCMAKE_BUILD_TYPE=Release
              -DZELMAT_SOURCE_DIR=${ZELMAT_SOURCE_DIR} -DZELMAT_WERROR=ON)

set(BUILD_DIR ${build})
set(PREFIX ${WORK}/prefix)
set(CONSUMER_BUILD ${WORK}/consumer-build)
set(SANITIZE OFF)
set(EXPECT_BUILDER OFF)
set(ABSENT lib/libZELHostPlatform.so* lib/libZELHostProductBuilder.so* include/ZELHostPlatform
           lib/cmake/ZELMatToolBox/ZELMatToolBoxProductBuilderTargets.cmake)
include(${CHECK_INSTALL})
