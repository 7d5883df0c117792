kz_pkg(ffmpeg libavformat libavcodec libavutil libswscale libswresample)
kz_bench(video SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/video_bench.cpp LIBS kz_decode PkgConfig::ffmpeg)
