kz_pkg(libjpeg libjpeg)
kz_pkg(libpng libpng16)
kz_pkg(libtiff libtiff-4)
kz_pkg(libjxl libjxl)
kz_pkg(libwebp libwebp libwebpdemux)
kz_bench(cancel SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cancel_bench.cpp
         LIBS kz_decode PkgConfig::libjpeg PkgConfig::libpng PkgConfig::libtiff PkgConfig::libjxl PkgConfig::libwebp)
target_include_directories(bench_cancel PRIVATE ${PROJECT_SOURCE_DIR}/tests/decode)  # big_inputs.h, jpeg_fixture.h
