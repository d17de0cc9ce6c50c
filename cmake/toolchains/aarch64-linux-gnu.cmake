# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# Cross-builds for 64-bit ARM Linux on a Debian machine of another
# architecture: Debian's cross compiler (crossbuild-essential-arm64) and the
# :arm64 development packages of multiarch (scripts/cross-setup.sh installs
# them). Programs built here run under qemu's user-mode emulator, which CTest
# and the build's own helper steps put in front of them.
#
#   cmake -S . -B build-arm64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
#
# The framework's juceaide still runs on the build machine: JUCE configures
# it in a nested CMake without this file.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and CMake packages of the target only; the build
# machine's programs.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config's cross wrapper reads the target's .pc files alone.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target")

# The emulator takes the target's dynamic loader and libraries from the
# machine's multiarch folders (libc6:arm64, libstdc++6:arm64), without -L:
# the cross compiler's copies under /usr/aarch64-linux-gnu are another build
# of glibc, whose loader beside multiarch's libc corrupts libc's thread
# stack list (pthread_create then never returns).
find_program(MOROVIN_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(MOROVIN_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${MOROVIN_QEMU_AARCH64}")
endif()
