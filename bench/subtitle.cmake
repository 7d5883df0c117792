kz_pkg(ffmpeg libavformat libavcodec libavutil libswscale libswresample)
kz_bench(subtitle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/subtitle_bench.cpp LIBS kz_engine PkgConfig::ffmpeg)
