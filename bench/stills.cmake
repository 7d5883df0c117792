kz_bench(stills SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stills_bench.cpp
         LIBS kz_decode PkgConfig::libheif PkgConfig::libjxl)
