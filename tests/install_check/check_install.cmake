# Script behind the consumer tests: installs a build into a scratch prefix and
# builds and runs the consumer project (consumer/) against it with
# find_package(ZELMatToolBox), without a language standard of its own.
#
#   cmake -DBUILD_DIR=... -DPREFIX=... -DCONSUMER_SOURCE=... -DCONSUMER_BUILD=...
#         -DGENERATOR=... -DCXX=... -DREADELF=... -DSOVERSION=<major version>
#         [-DSANITIZE=ON] [-DEXPECT_BUILDER=ON] [-DJOBS=<parallel compile jobs>]
#         [-DABSENT=<path or glob below the prefix>;...] -P check_install.cmake
#
# EXPECT_BUILDER: the package must offer the ProductBuilder component and its
# consumer must run too. ABSENT: files or folders the install must not hold.
# The package's shared libraries carry the major version in their SONAMEs,
# and the consumer is linked against that name. Only the public headers are
# installed, and each compiles on its own.
include(${CMAKE_CURRENT_LIST_DIR}/build_project.cmake)
if(NOT JOBS)
  set(JOBS 4)
endif()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(path IN LISTS ABSENT)
  file(GLOB present ${PREFIX}/${path})
  if(present OR EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "the install holds ${path}, which it must not")
  endif()
endforeach()

# The names an ELF file's dynamic section gives under `tag` (SONAME, NEEDED).
function(read_dynamic file tag out)
  execute_process(COMMAND ${READELF} -d ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE dynamic ERROR_VARIABLE error)
  if(rc)
    message(FATAL_ERROR "readelf -d ${file} failed: ${error}")
  endif()
  string(REGEX MATCHALL "\\(${tag}\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(NOT READELF OR NOT SOVERSION)
  message(FATAL_ERROR "READELF and SOVERSION must be given")
endif()
# The toolbox always; the stand-in's libraries where the install has them (a
# build on another host installs that host's libraries, versioned its way).
file(GLOB libraries ${PREFIX}/lib*/libZELMatToolBox.so ${PREFIX}/lib*/libZELHostPlatform.so
                    ${PREFIX}/lib*/libZELHostProductBuilder.so)
if(NOT libraries MATCHES "libZELMatToolBox[.]so")
  message(FATAL_ERROR "the install holds no libZELMatToolBox.so")
endif()
foreach(library IN LISTS libraries)
  get_filename_component(name ${library} NAME)
  read_dynamic(${library} SONAME soname)
  if(NOT soname STREQUAL "${name}.${SOVERSION}")
    message(FATAL_ERROR "${name} has the SONAME '${soname}', not ${name}.${SOVERSION}")
  endif()
endforeach()

# Only the public headers are installed: each installed header of the
# toolbox is ZELMatToolBox.h or one that it includes, directly or not. A
# header outside that closure is an internal helper that was installed.
set(toolbox_headers ${PREFIX}/include/ZELMatToolBox)
set(reached "")
set(pending ZELMatToolBox.h)
while(pending)
  list(POP_FRONT pending header)
  if(NOT EXISTS ${toolbox_headers}/${header})
    continue()  # a host platform header, or one of the standard library
  endif()
  list(FIND reached ${header} at)
  if(NOT at EQUAL -1)
    continue()
  endif()
  list(APPEND reached ${header})
  file(STRINGS ${toolbox_headers}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${include}")
    list(APPEND pending ${included})
  endforeach()
endwhile()
file(GLOB installed RELATIVE ${toolbox_headers} ${toolbox_headers}/*)
foreach(header IN LISTS installed)
  list(FIND reached ${header} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the install holds include/ZELMatToolBox/${header}, which no public header includes")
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
build_project("the consumer" ${CONSUMER_SOURCE} ${CONSUMER_BUILD} -DCMAKE_PREFIX_PATH=${PREFIX}
              "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
read_dynamic(${CONSUMER_BUILD}/consumer NEEDED needed)
list(FIND needed libZELMatToolBox.so.${SOVERSION} at)
if(at EQUAL -1)
  message(FATAL_ERROR "the consumer needs ${needed}, not libZELMatToolBox.so.${SOVERSION}")
endif()
execute_process(COMMAND ${CONSUMER_BUILD}/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(rc OR NOT out MATCHES "consumer ok")
  message(FATAL_ERROR "consumer run failed: ${rc} ${out}")
endif()
# Each installed header compiles on its own (headers/CMakeLists.txt).
build_project("the installed headers, each on its own" ${CMAKE_CURRENT_LIST_DIR}/headers ${CONSUMER_BUILD}-headers
              -DCMAKE_PREFIX_PATH=${PREFIX} -DHEADERS_DIR=${PREFIX}/include "-DCMAKE_CXX_FLAGS=${flags}")

if(EXPECT_BUILDER)
  if(NOT EXISTS ${CONSUMER_BUILD}/consumer-paths)
    message(FATAL_ERROR "the package offers no ProductBuilder component")
  endif()
  execute_process(COMMAND ${CONSUMER_BUILD}/consumer-paths RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(rc OR NOT out MATCHES "paths ok")
    message(FATAL_ERROR "consumer-paths run failed: ${rc} ${out}")
  endif()
endif()
