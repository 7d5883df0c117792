kz_bench(cli SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cli_bench.cpp LIBS kz_cli)
