# The Debian package libautovec-dev, made by `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (the presets deb32 and deb64): the component autovec of this build,
# installed under that prefix. Such a build's library directory is Debian's multiarch one,
# lib/i386-linux-gnu or lib/x86_64-linux-gnu, so the 32- and 64-bit packages are two
# architectures of one package (Multi-Arch: same) that install side by side: their only common
# files, the headers, are the same bytes.
set(CPACK_PACKAGE_NAME libautovec-dev)
set(CPACK_PACKAGE_VERSION ${autovec_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "C++20 dynamic array whose index operator extends it")
set(CPACK_PACKAGE_CONTACT "autovec developers <autovec@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};autovec;autovec;/")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
endif()
include(CPack)
