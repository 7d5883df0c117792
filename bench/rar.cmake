# RAR 1.5-4.x decompression: our decoder on the fixture archives against the unar and bsdtar tools
# extracting the same archive to standard output.
kz_pkg(zlib zlib)
kz_bench(rar SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rar_bench.cpp LIBS kz_rar PkgConfig::zlib)
target_compile_definitions(bench_rar PRIVATE KZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
