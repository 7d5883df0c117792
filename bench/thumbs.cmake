kz_bench(thumbs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/thumbs_bench.cpp LIBS kz_engine)
