# Cross-compiles for Linux on CMAKE_SYSTEM_PROCESSOR, set by the including
# toolchain file, with Debian's cross compiler, and runs the tests, and the
# converter they start, under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(mesh_convert_triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)

set(CMAKE_C_COMPILER ${mesh_convert_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${mesh_convert_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${mesh_convert_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's own libraries, for the test programs linked against them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${mesh_convert_triplet})
