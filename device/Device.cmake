# The phone's side of the build, included by the top-level CMakeLists.txt in device mode
# (in its scope). It gives the names the system's folders link against (objc,
# Foundation, UIKit, CoreGraphics, substrate) as interface targets over the project's
# headers and text stubs of the real libraries: a link that needs anything the stubs
# do not list fails.

set(QKT_OUTPUT_DIR ${CMAKE_BINARY_DIR})
set(QKT_DEVICE_STUBS ${CMAKE_CURRENT_LIST_DIR}/stubs)

# Where the packages put things: rootful from /, rootless under /var/jb.
set(QKT_ROOTLESS_PREFIX /var/jb)
set(QKT_SUBSTRATE_PATH /Library/Frameworks/CydiaSubstrate.framework/CydiaSubstrate)
set(QKT_LIBRARY_PATH /Library/MobileSubstrate/DynamicLibraries/quartzKeyTints.dylib)
# The arm64e slice goes into the rootless package alone: it is linked with its paths.
if(QKT_ARCH STREQUAL "arm64e")
  set(QKT_SUBSTRATE_PATH ${QKT_ROOTLESS_PREFIX}${QKT_SUBSTRATE_PATH})
  set(QKT_LIBRARY_PATH ${QKT_ROOTLESS_PREFIX}${QKT_LIBRARY_PATH})
endif()

# A dynamic library, not a bundle: Substrate loads the hook library with dlopen, and a
# library is what the ecosystem ships (MH_DYLIB with its install name).
set(CMAKE_SHARED_MODULE_CREATE_C_FLAGS "-dynamiclib -Wl,-headerpad_max_install_names")
set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-dynamiclib -Wl,-headerpad_max_install_names")

# The arm64e slice links with lld 22 as arm64, with chained fixups (the format arm64e
# needs) and room for the signature, and qkarm64e makes the result arm64e.
if(QKT_ARCH STREQUAL "arm64e")
  set(QKT_ARM64E_REWRITER "" CACHE FILEPATH "qkarm64e, which makes the arm64e slice's link arm64e")
  if(NOT QKT_ARM64E_REWRITER)
    message(FATAL_ERROR "the arm64e build rewrites its link with qkarm64e: give its path as QKT_ARM64E_REWRITER")
  endif()
  find_program(QKT_LD64_ARM64E NAMES ld64.lld PATHS /usr/lib/llvm-22/bin NO_DEFAULT_PATH REQUIRED)
  set(CMAKE_CXX_CREATE_SHARED_MODULE
    "${QKT_LD64_ARM64E} -arch arm64 -platform_version ios ${QKT_IOS_MIN} ${QKT_IOS_MIN} -dylib -fixup_chains -adhoc_codesign -dead_strip_dylibs -dead_strip -headerpad_max_install_names <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>"
    "${QKT_ARM64E_REWRITER} <TARGET>")
# The 32-bit slices link with qkld: the objects, the static libraries and the stubs, as
# one command.
elseif(NOT QKT_ARCH STREQUAL "arm64")
  set(QKT_LINKER "" CACHE FILEPATH "qkld, the linker of the 32-bit slices")
  if(NOT QKT_LINKER)
    message(FATAL_ERROR "the ${QKT_ARCH} build links with qkld: give its path as QKT_LINKER")
  endif()
  set(qkt_link "${QKT_LINKER} -arch ${QKT_ARCH} -ios_version_min ${QKT_IOS_MIN} <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
  set(CMAKE_CXX_CREATE_SHARED_MODULE "${qkt_link} -dylib")
  set(CMAKE_CXX_LINK_EXECUTABLE "${qkt_link} -execute")
endif()

function(qkt_stub_library name)
  add_library(${name} INTERFACE)
  foreach(stub IN LISTS ARGN)
    target_link_libraries(${name} INTERFACE ${stub})
  endforeach()
endfunction()

configure_file(${QKT_DEVICE_STUBS}/CydiaSubstrate.tbd.in ${CMAKE_BINARY_DIR}/stubs/CydiaSubstrate.tbd @ONLY)

# Every program and library of the system needs the runtime, the C library and the C++
# library's non-inline parts (new/delete, exceptions, static guards).
qkt_stub_library(objc ${QKT_DEVICE_STUBS}/libobjc.tbd ${QKT_DEVICE_STUBS}/libSystem.tbd ${QKT_DEVICE_STUBS}/libc++.tbd)
# What the 32-bit libc++ does not re-export of the C++ ABI library (see libc++.tbd).
if(QKT_ARCH MATCHES "^armv7")
  target_link_libraries(objc INTERFACE ${QKT_DEVICE_STUBS}/libc++abi.tbd)
endif()
qkt_stub_library(CoreGraphics ${QKT_DEVICE_STUBS}/CoreGraphics.tbd)
qkt_stub_library(Foundation ${QKT_DEVICE_STUBS}/Foundation.tbd)
target_link_libraries(Foundation INTERFACE objc)
qkt_stub_library(UIKit ${QKT_DEVICE_STUBS}/UIKit.tbd)
target_link_libraries(UIKit INTERFACE Foundation CoreGraphics)
qkt_stub_library(substrate ${CMAKE_BINARY_DIR}/stubs/CydiaSubstrate.tbd)
target_link_libraries(substrate INTERFACE objc)
