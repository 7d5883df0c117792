kz_bench(archive_clip SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/archive_clip_bench.cpp LIBS kz_source kz_decode)
