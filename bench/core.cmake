kz_bench(core SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/core_bench.cpp LIBS kz_core)
