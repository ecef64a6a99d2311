# A configure of the project for macOS on a machine that is no Mac, for scripts/check-mac-configure:
# nothing is compiled, so the host's clang++ stands in for Apple's and its checks are skipped.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 21.0)  # macOS 12
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_ARCHITECTURES arm64)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "No SDK here")

find_program(MIC_HOST_CLANGXX clang++ REQUIRED)
set(CMAKE_CXX_COMPILER ${MIC_HOST_CLANGXX})
set(CMAKE_OBJCXX_COMPILER ${MIC_HOST_CLANGXX})
set(CMAKE_CXX_COMPILER_WORKS TRUE)
set(CMAKE_OBJCXX_COMPILER_WORKS TRUE)
# Looked for when Objective-C++ is enabled; never run by a configure.
find_program(CMAKE_INSTALL_NAME_TOOL true REQUIRED)

# What the checks that would compile and link find on a Mac: pthread lives in the C library.
set(CMAKE_HAVE_LIBC_PTHREAD TRUE CACHE INTERNAL "")
# The compiler's ABI is not looked for: it would be the host's, not a Mac's.
set(CMAKE_CXX_ABI_COMPILED TRUE)
set(CMAKE_OBJCXX_ABI_COMPILED TRUE)
