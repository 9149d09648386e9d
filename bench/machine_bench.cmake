# The keyboard's layout pass with the phone's library, its arm64 slice on the arm64 machine,
# its armv7 slice on the 32-bit one and the rootless library's arm64e slice on the machine
# that checks signed pointers, against none and the native one; the libraries come from
# the phone's build (scripts/device).
qkt_bench(machine_bench machine_bench.cpp)
target_link_libraries(machine_bench PRIVATE dyld substrate UIKit Foundation objc)
target_compile_definitions(machine_bench PRIVATE QKT_DEVICE_BUILD_DIR="${QKT_DEVICE_BUILD_DIR}")
add_dependencies(machine_bench quartzKeyTints SpringBoard)
