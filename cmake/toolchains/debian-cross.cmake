# What every cross build here shares, for a target whose Debian cross
# compilers (g++-TRIPLET) and qemu-user emulator are installed: the file that
# includes this one sets CROSS_TRIPLET (e.g. s390x-linux-gnu),
# CMAKE_SYSTEM_PROCESSOR and CROSS_QEMU (e.g. qemu-s390x).
#
# The target's C library and headers are in Debian's sysroot for it,
# /usr/TRIPLET; the programs and the tests built here run under qemu-user with
# that sysroot, which CTest and the test discovery do through
# CMAKE_CROSSCOMPILING_EMULATOR. GoogleTest for the target is built from its
# sources (see GTEST_SOURCE_DIR in CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)

set(CROSS_SYSROOT /usr/${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT})
# Programs found are this machine's; libraries, headers and packages only the
# target's, never this machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CROSS_QEMU_PROGRAM ${CROSS_QEMU})
if(CROSS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU_PROGRAM} -L ${CROSS_SYSROOT})
else()
  # The tests still build without it: they are listed as CTest runs them
  # rather than as they are linked.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
