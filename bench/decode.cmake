kz_pkg(libswscale libswscale)
kz_pkg(libjpeg libjpeg)
kz_bench(decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decode_bench.cpp
         LIBS kz_decode PkgConfig::libjpeg PkgConfig::libswscale)
target_include_directories(bench_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests/decode)  # jpeg_fixture.h
