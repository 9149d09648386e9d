# A window's frame while a finger drags on the settings app's colour wheel: the app's
# own code, run in the bench by an application host of its own.
qkt_bench(device_bench device_bench.cpp ${CMAKE_SOURCE_DIR}/app/AppDelegate.cpp
  ${CMAKE_SOURCE_DIR}/app/ColorSettingsViewController.cpp)
target_include_directories(device_bench PRIVATE ${CMAKE_SOURCE_DIR}/app)
target_link_libraries(device_bench PRIVATE devicekit settings ColorPicker UIKit Foundation objc)
