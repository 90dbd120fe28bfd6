# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS).
#
# A .deb is an ar archive of three members, and CPack's DEB generator writes
# each member's mode from the file it wrote for it, which the builder's umask
# decides: rw-rw-r-- under umask 002. No CPack setting chooses it, so the
# modes are set here to rw-r--r--, as dpkg-deb writes them, and the package is
# the same under any umask. The members' contents, which dpkg reads, do not
# follow the umask: the folders' modes are the install's own and the control
# files' CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION's.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# An ar header is 60 bytes: name (16), date (12), owner (6), group (6), mode
# (8, octal), size (10, decimal) and a back-quote and a line feed; each
# member's data, padded to an even length, follows its header.
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${deb}" deb_size)
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb}: not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS deb_size)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 0 16 name)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 size)
    string(SUBSTRING "${header}" 58 2 end)
    string(STRIP "${size}" size)
    if(NOT end STREQUAL "`\n" OR NOT mode MATCHES "^100[0-7][0-7][0-7] *$"
       OR NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: the ar header at ${offset} is not a file's: ${header}")
    endif()
    math(EXPR at "${offset} + 40")
    execute_process(COMMAND dd of=${deb} bs=1 seek=${at} conv=notrunc status=none
                    INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode"
                    COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
