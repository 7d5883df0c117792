kz_bench(scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scan_bench.cpp LIBS kz_source)
