# The main road through the shell's handle (see main_road_bench.cpp).
kz_bench(main_road SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_road_bench.cpp LIBS kz_bridge)
