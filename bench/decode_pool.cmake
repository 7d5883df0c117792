kz_bench(decode_pool SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decode_pool_bench.cpp LIBS kz_core)
