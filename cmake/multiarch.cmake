# Run by cpack after it made the package (CPACK_POST_BUILD_SCRIPTS): adds "Multi-Arch: same" to
# each .deb's control file, a field this CPack does not write, so that the i386 and amd64
# packages install side by side. The package is unpacked and built again with dpkg-deb, its
# files owned by root as CPack had them.
foreach(deb ${CPACK_PACKAGE_FILES})
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(STRIP "${control}" control)  # a blank line would end the paragraph
    file(WRITE ${tree}/DEBIAN/control "${control}\nMulti-Arch: same\n")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
