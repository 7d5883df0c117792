kz_bench(planes SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/planes_bench.cpp LIBS kz_render kz_decode)
