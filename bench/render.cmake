kz_bench(render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp LIBS kz_render)
