kz_pkg(giflib libgif)
kz_pkg(libwebpmux libwebpmux)
kz_pkg(zlib zlib)
kz_bench(anim SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/anim_bench.cpp ${PROJECT_SOURCE_DIR}/tests/decode/anim_fixtures.cpp
         LIBS kz_decode PkgConfig::giflib PkgConfig::libwebpmux PkgConfig::zlib)
target_include_directories(bench_anim PRIVATE ${PROJECT_SOURCE_DIR}/tests/decode)
