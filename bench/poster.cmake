kz_bench(poster SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/poster_bench.cpp LIBS kz_decode)
