# Linux on aarch64: Debian's aarch64-linux-gnu cross compiler, tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
