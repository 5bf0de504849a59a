# Linux on s390x: Debian's s390x-linux-gnu cross compiler, tests under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
