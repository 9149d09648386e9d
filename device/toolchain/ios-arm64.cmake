# The phone's arm64 build, which also makes the 32-bit and arm64e slices and the packages.
set(QKT_ARCH arm64 CACHE STRING "The processor of this build: arm64, arm64e, armv7 or armv7s")
include(${CMAKE_CURRENT_LIST_DIR}/ios.cmake)
