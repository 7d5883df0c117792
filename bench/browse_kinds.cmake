# What holds the memory while browsing 24 MP photos, by kind, on the main road (see browse_kinds_bench.cpp).
kz_bench(browse_kinds SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/browse_kinds_bench.cpp ${PROJECT_SOURCE_DIR}/src/shell/heap_tuning.cpp
         LIBS kz_bridge)
