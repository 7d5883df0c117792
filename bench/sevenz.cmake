kz_bench(sevenz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sevenz_bench.cpp LIBS kz_source kz_sevenz kz_decode)
