# Animations and motion photos on the engine's road in real time (see anim_road_bench.cpp).
kz_bench(anim_road SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/anim_road_bench.cpp LIBS kz_bridge)
