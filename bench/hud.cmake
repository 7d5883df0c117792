# HUD panels and subtitles at scale 2 against cairo drawing the same shapes and text (cairo-ft over the
# same DejaVu face, librsvg for the icon).
kz_pkg(cairo cairo)
kz_pkg(freetype freetype2)
kz_pkg(librsvg librsvg-2.0)
kz_bench(hud SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hud_bench.cpp
         LIBS kz_hud PkgConfig::cairo PkgConfig::freetype PkgConfig::librsvg)
