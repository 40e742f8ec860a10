# Cross build for the board (32-bit ARM, hard float), with Debian's
# crossbuild-essential-armhf and the :armhf -dev packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The cross toolchain's own tree, then the multiarch one of the :armhf
# packages (/usr/lib/arm-linux-gnueabihf, where GTest's package config sits).
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
# The tests run under user-mode emulation (Debian's qemu-user). The loader
# comes from the cross toolchain's tree, so its C library must come from
# there too: the fallback to /lib/arm-linux-gnueabihf would find the libc6:armhf
# package's, a different release whose private interfaces do not match that
# loader (every threaded program then faults as it starts its first thread).
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
