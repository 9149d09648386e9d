# iOS for one processor (QKT_ARCH: arm64, arm64e, armv7 or armv7s) with Debian's clang: no
# SDK, the project's own headers and stubs. The oldest system served is iOS 7.0. arm64 links
# with lld; the 32-bit processors (Thumb-2) with the project's qkld (QKT_LINKER), which
# Device.cmake calls, as lld links no armv7. arm64e (the hook library alone, for iOS 14 and
# later) compiles with clang 22, which signs code pointers as Apple's arm64e does, and links
# with lld 22 as arm64, which qkarm64e (QKT_ARM64E_REWRITER) then makes an arm64e image.
set(QKT_ARCH arm64 CACHE STRING "The processor of this build: arm64, arm64e, armv7 or armv7s")
if(NOT QKT_ARCH MATCHES "^(arm64|arm64e|armv7|armv7s)$")
  message(FATAL_ERROR "QKT_ARCH ${QKT_ARCH}: the phone's processors are arm64, arm64e, armv7 and armv7s")
endif()
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${QKT_ARCH})
set(CMAKE_SYSTEM_VERSION 13.0)
set(QKT_DEVICE ON CACHE BOOL "Build the system for a real device (iOS)" FORCE)
set(QKT_IOS_MIN 7.0)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
if(QKT_ARCH STREQUAL "arm64e")
  # The pointer-authentication ABI of today's arm64e, which iOS 14 and later run; clang 19
  # and older write its signed pointers as plain ones.
  set(QKT_IOS_MIN 14.0)
  set(CMAKE_C_COMPILER clang-22)
  set(CMAKE_CXX_COMPILER clang++-22)
endif()
set(QKT_TARGET ${QKT_ARCH}-apple-ios${QKT_IOS_MIN})
set(CMAKE_C_COMPILER_TARGET ${QKT_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${QKT_TARGET})
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

get_filename_component(QKT_DEVICE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(QKT_DEVICE_INCLUDE ${QKT_DEVICE_DIR}/include)
# The C++ library's headers are Debian's libc++ under the project's own configuration
# (device/include/libcxx first: iOS 7's availability), the C library's the project's own
# (device/include/libc).
set(QKT_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1)
set(qkt_device_flags
  "-nostdlibinc -isystem ${QKT_DEVICE_INCLUDE}/libcxx -isystem ${QKT_LIBCXX_INCLUDE} -isystem ${QKT_DEVICE_INCLUDE}/libc -isystem ${QKT_DEVICE_INCLUDE}")
if(QKT_ARCH MATCHES "^armv7")
  string(APPEND qkt_device_flags " -mthumb")
endif()
set(qkt_libcxx_flags "-D_LIBCPP_DISABLE_EXTERN_TEMPLATE")
set(CMAKE_C_FLAGS_INIT "${qkt_device_flags}")
# Nothing is exported unless marked so: the hook library exports only its image view,
# the app nothing but its header.
set(CMAKE_CXX_FLAGS_INIT "${qkt_device_flags} ${qkt_libcxx_flags} -fvisibility=hidden -fvisibility-inlines-hidden")
# The arm64 link: lld, against the stubs only (no C++ library or start-up files from the
# host), signed ad hoc by lld first and then again by the project's signer.
if(QKT_ARCH STREQUAL "arm64")
  set(qkt_link_flags "-fuse-ld=lld --ld-path=/usr/lib/llvm-14/bin/ld64.lld -mlinker-version=609 -nostdlib -Wno-unused-command-line-argument -Wl,-adhoc_codesign -Wl,-dead_strip_dylibs -Wl,-dead_strip")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${qkt_link_flags}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${qkt_link_flags}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "${qkt_link_flags}")
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
