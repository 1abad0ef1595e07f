# Builds examples/ against this build's library as a user takes it, runs it and checks its output
# against the "// Output:" comment at the end of the example:
#   MODE installed: cmake --install into a fresh prefix; find_package, and pkg-config with a
#                   plain compiler call, both with no flags but the package's own;
#   MODE deb:       the Debian package of a library-only build with this build's flags,
#                   unpacked with dpkg-deb -x (never installed); the same two consumers;
#   MODE sources:   add_subdirectory, with this build's flags (the library is built with them).
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}")
  endif()
endfunction()

# The one file below DIR that matches GLOB: a package must hold it exactly once.
function(only_file var dir glob)
  file(GLOB_RECURSE found ${dir}/${glob})
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${glob} below ${dir}, found: ${found}")
  endif()
  get_filename_component(dir ${found} DIRECTORY)
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

file(READ ${EXAMPLE}/matrix.cpp source)
string(REGEX MATCH "\n// Output:\n(//   [^\n]*\n)+$" expected "${source}")
string(REGEX REPLACE "^\n// Output:\n" "" expected "${expected}")
string(REGEX REPLACE "(^|\n)//   " "\\1" expected "${expected}")
if(expected STREQUAL "")
  message(FATAL_ERROR "${EXAMPLE}/matrix.cpp ends in no \"// Output:\" comment")
endif()

function(check program)
  execute_process(COMMAND ${program} RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${program}: exit ${status}, printed\n${out}expected\n${expected}")
  endif()
endfunction()

# The example configured with find_package (HINTS as -D options) or add_subdirectory.
function(with_cmake name)
  run(${CMAKE_COMMAND} -S ${EXAMPLE} -B ${WORK}/${name} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} ${ARGN})
  run(${CMAKE_COMMAND} --build ${WORK}/${name})
  check(${WORK}/${name}/matrix)
endfunction()

# The example compiled by one compiler call with the flags of the autovec.pc in PC_DIR only.
function(with_pkgconfig pc_dir)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH=
                          ${PKG_CONFIG} --cflags --libs autovec
                  RESULT_VARIABLE status OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config found no autovec in ${pc_dir}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX} ${EXAMPLE}/matrix.cpp ${flags} -o ${WORK}/matrix-pc)
  check(${WORK}/matrix-pc)
endfunction()

file(REMOVE_RECURSE ${WORK})
string(TOUPPER "${TYPE}" type)
set(build_flags "-DCMAKE_CXX_FLAGS=${FLAGS}" -DCMAKE_BUILD_TYPE=${TYPE}
                "-DCMAKE_CXX_FLAGS_${type}=${TYPE_FLAGS}")
if(MODE STREQUAL "installed")
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix --component autovec)
  with_cmake(cmake -DCMAKE_PREFIX_PATH=${WORK}/prefix)
  only_file(pc_dir ${WORK}/prefix autovec.pc)
  with_pkgconfig(${pc_dir})
elseif(MODE STREQUAL "deb")
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/package -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX} ${build_flags} -DCMAKE_INSTALL_PREFIX=/usr
      -DAUTOVEC_PROGRAMS=OFF -DAUTOVEC_TESTS=OFF)
  run(${CMAKE_COMMAND} --build ${WORK}/package)
  execute_process(COMMAND ${CPACK} -G DEB WORKING_DIRECTORY ${WORK}/package OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB deb ${WORK}/package/libautovec-dev_*.deb)
  run(dpkg-deb -x ${deb} ${WORK}/root)
  # In a multiarch directory, which a consumer of the other pointer size does not search.
  only_file(cmake_dir ${WORK}/root autovecConfig.cmake)
  with_cmake(cmake -Dautovec_DIR=${cmake_dir})
  only_file(pc_dir ${WORK}/root autovec.pc)
  with_pkgconfig(${pc_dir})
else()
  with_cmake(cmake ${build_flags} -DAUTOVEC_SOURCE_DIR=${SOURCE})
endif()
