kz_pkg(md4c md4c)
kz_bench(markdown SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/markdown_bench.cpp LIBS kz_markdown PkgConfig::md4c)
