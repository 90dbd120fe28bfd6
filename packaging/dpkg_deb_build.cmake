# Run by cpack once it has made the Debian package (CPACK_POST_BUILD_SCRIPTS):
# the package built again from its own contents by dpkg-deb, dpkg's own
# builder, so that it is what dpkg writes and the same under any umask.
# CPack's DEB generator gives the archive's members the modes of the files it
# wrote for them, which the builder's umask decides (rw-rw-r-- under umask
# 002), and no setting of it changes that. dpkg-deb takes the contents as
# CPack made them (the install's modes, the control files' of
# CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION), makes root their owner and
# clamps every date to SOURCE_DATE_EPOCH.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/dpkg-deb-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  # The tree's top is the package's "./", whose mode and date are the
  # archive's too: dpkg-deb makes it and DEBIAN/ now, and clamps only the
  # dates later than SOURCE_DATE_EPOCH.
  file(CHMOD "${tree}" "${tree}/DEBIAN" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
       OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND touch -d "@$ENV{SOURCE_DATE_EPOCH}" "${tree}" "${tree}/DEBIAN"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
