# The sample-buffer path in real time beside the engine's own session and the reference player (see
# sample_buffer_bench.cpp).
kz_bench(sample_buffer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sample_buffer_bench.cpp LIBS kz_shell kz_bridge
         PkgConfig::ffmpeg)
