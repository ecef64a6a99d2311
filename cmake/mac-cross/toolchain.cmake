# A cross-build of the project for macOS on Linux, for scripts/check-mac-build: Zig's C++ compiler
# (clang with a macOS C library, libc++ and a libSystem stub to link against) builds real Mach-O
# objects and executables. Needs MIC_ZIG (the zig executable) and MIC_MAC_ARCH (arm64 or x86_64).
# There are no Apple frameworks here, so the build leaves out what needs them (MIC_MAC_FRAMEWORKS).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21.0)  # macOS 12
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIC_ZIG MIC_MAC_ARCH)
if(NOT EXISTS "${MIC_ZIG}")
    message(FATAL_ERROR "MIC_ZIG must name the zig executable, not '${MIC_ZIG}'")
endif()
if(MIC_MAC_ARCH STREQUAL "arm64")
    set(zig_arch aarch64)
elseif(MIC_MAC_ARCH STREQUAL "x86_64")
    set(zig_arch x86_64)
else()
    message(FATAL_ERROR "MIC_MAC_ARCH must be arm64 or x86_64, not '${MIC_MAC_ARCH}'")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${MIC_MAC_ARCH})
set(CMAKE_OSX_ARCHITECTURES ${MIC_MAC_ARCH})
set(CMAKE_OSX_SYSROOT "" CACHE PATH "No SDK: Zig's own macOS C library")

# Zig takes the oldest macOS from its target alone (-mmacosx-version-min does not change the
# binaries' minimum), so the target carries the project's deployment target.
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
    message(FATAL_ERROR "No CMAKE_OSX_DEPLOYMENT_TARGET: the project sets it before project()")
endif()
set(zig_target ${zig_arch}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET})
set(CMAKE_CXX_COMPILER ${MIC_ZIG} c++ -target ${zig_target})
set(CMAKE_C_COMPILER ${MIC_ZIG} cc -target ${zig_target})  # GoogleTest's project enables C
# CMake learns a compiler's ABI by linking with -Wl,-v, which Zig's linker refuses: both targets
# are 64-bit, and that is all the build asks of the ABI.
set(CMAKE_C_ABI_COMPILED TRUE)
set(CMAKE_CXX_ABI_COMPILED TRUE)
set(CMAKE_SIZEOF_VOID_P 8)
# A Mach-O linker reads archives with a BSD symbol table, which GNU ar does not write.
find_program(CMAKE_AR llvm-ar REQUIRED)
find_program(CMAKE_RANLIB llvm-ranlib REQUIRED)
# Looked for on Darwin; only an install would run it.
find_program(CMAKE_INSTALL_NAME_TOOL true REQUIRED)

# The test programs are Mac executables: list their tests when ctest runs, on a Mac, never while
# building them here.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(MIC_MAC_FRAMEWORKS OFF)
