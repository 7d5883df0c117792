# Text recognition: the page preparation beside the pass it replaced, on pages drawn with the engine
# tests' own fixtures (FreeType text, photo-like grounds through libjpeg).
kz_pkg(tesseract tesseract lept)
kz_pkg(freetype freetype2)
kz_pkg(zxing zxing)
kz_pkg(libjpeg libjpeg)
kz_bench(image_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_text_bench.cpp
         ${PROJECT_SOURCE_DIR}/tests/engine/describe/image_fixtures.cpp
         LIBS kz_engine PkgConfig::tesseract PkgConfig::freetype PkgConfig::zxing PkgConfig::libjpeg)
target_include_directories(bench_image_text PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine/describe)
