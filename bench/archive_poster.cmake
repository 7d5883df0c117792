kz_bench(archive_poster SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive_poster_bench.cpp LIBS kz_decode)
