# The engine's video session in real time beside the reference player (see video_session_bench.cpp).
kz_bench(video_session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/video_session_bench.cpp LIBS kz_bridge)
