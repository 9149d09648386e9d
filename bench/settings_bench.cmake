qkt_bench(settings_bench settings_bench.cpp)
target_link_libraries(settings_bench PRIVATE settings Foundation objc)
