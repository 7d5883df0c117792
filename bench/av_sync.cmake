# Picture against sound: the engine's video session with the session audio player on SDL's dummy driver,
# the offset at the sync clip's flashes, beside the reference player's own A/V difference.
kz_bench(av_sync SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/av_sync_bench.cpp LIBS kz_shell kz_bridge)
