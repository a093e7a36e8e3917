# Script behind the consumer tests: installs a build into a scratch prefix and
# builds and runs the consumer project (consumer/) against it with
# find_package(ZELMatToolBox), without a language standard of its own.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DCONSUMER_SOURCE=... -DCONSUMER_BUILD=...
#         -DGENERATOR=... -DCXX=... [-DSANITIZE=ON] [-DEXPECT_BUILDER=ON]
#         [-DABSENT=<path below the prefix>;...] -P check_install.cmake
#
# EXPECT_BUILDER: the package must offer the ProductBuilder component and its
# consumer must run too. ABSENT: files or folders the install must not hold.
file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BUILD})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(path IN LISTS ABSENT)
  if(EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "the install holds ${path}, which it must not")
  endif()
endforeach()

# The toolbox's own targets must not pull in the product builder.
file(GLOB targets_file ${PREFIX}/lib*/cmake/ZELMatToolBox/ZELMatToolBoxTargets.cmake)
file(READ ${targets_file} targets)
if(targets MATCHES "ZELHostProductBuilder")
  message(FATAL_ERROR "ZELMatToolBoxTargets.cmake names the product builder")
endif()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD} -G ${GENERATOR}
                  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX} "-DCMAKE_CXX_FLAGS=${flags}"
                  "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer configure failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${CONSUMER_BUILD} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "consumer build failed: ${rc}")
endif()
execute_process(COMMAND ${CONSUMER_BUILD}/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc OR NOT out MATCHES "consumer ok")
  message(FATAL_ERROR "consumer run failed: ${rc} ${out}")
endif()
if(EXPECT_BUILDER)
  if(NOT EXISTS ${CONSUMER_BUILD}/consumer-paths)
    message(FATAL_ERROR "the package offers no ProductBuilder component")
  endif()
  execute_process(COMMAND ${CONSUMER_BUILD}/consumer-paths RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(rc OR NOT out MATCHES "paths ok")
    message(FATAL_ERROR "consumer-paths run failed: ${rc} ${out}")
  endif()
endif()
