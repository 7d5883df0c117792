# The main road through the shell's handle (see main_road_bench.cpp).
# The viewer's heap settings come with it: where a texture's storage lands depends on them.
kz_bench(main_road SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_road_bench.cpp ${PROJECT_SOURCE_DIR}/src/shell/heap_tuning.cpp
         LIBS kz_bridge)
