# Builds and runs the consumer project against this build's library: MODE "installed" installs
# it into a fresh prefix and uses find_package, MODE "sources" uses add_subdirectory.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
if(MODE STREQUAL "installed")
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix --component autovec)
  set(take -DCMAKE_PREFIX_PATH=${WORK}/prefix)
else()
  set(take -DAUTOVEC_SOURCE_DIR=${SOURCE})
endif()
string(TOUPPER "${TYPE}" type)
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" -DCMAKE_BUILD_TYPE=${TYPE}
    "-DCMAKE_CXX_FLAGS_${type}=${TYPE_FLAGS}" ${take})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/consumer)
