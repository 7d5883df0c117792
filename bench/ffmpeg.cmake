kz_pkg(ffmpeg libavformat libavcodec libavutil libswscale libswresample)
kz_bench(ffmpeg SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ffmpeg_bench.cpp LIBS kz_decode PkgConfig::ffmpeg)
