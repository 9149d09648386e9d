# arm64 iOS with Debian's clang and lld: no SDK, the project's own headers and stubs.
# The oldest system served is iOS 7.0; the binaries are arm64 only (lld links no armv7).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_SYSTEM_VERSION 13.0)
set(QKT_DEVICE ON CACHE BOOL "Build the system for a real device (arm64 iOS)" FORCE)
set(QKT_IOS_MIN 7.0)
set(QKT_TARGET arm64-apple-ios${QKT_IOS_MIN})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${QKT_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${QKT_TARGET})
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

get_filename_component(QKT_DEVICE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(QKT_DEVICE_INCLUDE ${QKT_DEVICE_DIR}/include)
# The C++ library's headers are Debian's libc++, configured for what an iOS 7 libc++
# offers; the C library's headers are the project's own (device/include/libc).
set(QKT_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1)
set(qkt_device_flags
  "-nostdlibinc -isystem ${QKT_LIBCXX_INCLUDE} -isystem ${QKT_DEVICE_INCLUDE}/libc -isystem ${QKT_DEVICE_INCLUDE}")
set(qkt_libcxx_flags
  "-D_LIBCPP_HAS_NO_WIDE_CHARACTERS -D_LIBCPP_HAS_NO_THREADS -D_LIBCPP_DISABLE_EXTERN_TEMPLATE")
set(CMAKE_C_FLAGS_INIT "${qkt_device_flags}")
# Nothing is exported unless marked so: the hook library exports only its image view,
# the app nothing but its header.
set(CMAKE_CXX_FLAGS_INIT "${qkt_device_flags} ${qkt_libcxx_flags} -fvisibility=hidden -fvisibility-inlines-hidden")
# The link: lld, against the stubs only (no C++ library or start-up files from the
# host), signed ad hoc by lld first and then again by the project's signer.
set(qkt_link_flags "-fuse-ld=lld --ld-path=/usr/lib/llvm-14/bin/ld64.lld -mlinker-version=609 -nostdlib -Wno-unused-command-line-argument -Wl,-adhoc_codesign -Wl,-dead_strip_dylibs -Wl,-dead_strip")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${qkt_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${qkt_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${qkt_link_flags}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
