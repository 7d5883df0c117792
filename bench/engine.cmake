kz_bench(engine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp LIBS kz_engine kz_render)
