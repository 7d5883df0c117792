# RAR5 archives opened and extracted through the RAR source against the unar and bsdtar tools doing the
# same extraction.
kz_bench(rar5 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rar5_bench.cpp LIBS kz_source)
target_compile_definitions(bench_rar5 PRIVATE KZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
