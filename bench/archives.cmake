kz_bench(archives SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archives_bench.cpp LIBS kz_source kz_decode)
