# Raster formats: our decode against the plain library call on the same file (libstb's complete
# stb_image is the reference for BMP, PNM, TGA, HDR and PSD).
kz_pkg(stb stb)
kz_pkg(openexr OpenEXR)
kz_pkg(libpng libpng16)
kz_pkg(giflib libgif)
kz_pkg(libwebp libwebp libwebpdemux)
kz_pkg(libtiff libtiff-4)
find_library(KZ_SQUISH_LIBRARY squish REQUIRED)
kz_bench(raster SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/raster_bench.cpp
         LIBS kz_decode PkgConfig::stb PkgConfig::openexr PkgConfig::libpng PkgConfig::giflib PkgConfig::libwebp
              PkgConfig::libtiff ${KZ_SQUISH_LIBRARY})
