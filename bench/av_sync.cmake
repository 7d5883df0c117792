# Picture against sound: the engine's video session with the session audio player on SDL's dummy driver,
# the offset at the sync clip's flashes, beside mpv's flashes read from the X screen against its audio
# clock. One command: tests/shell/run_under_xvfb.sh build/bench/bench_av_sync [seconds].
kz_pkg(xcb xcb)  # mpv's picture is read from the X server
kz_bench(av_sync SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/av_sync_bench.cpp LIBS kz_shell kz_bridge PkgConfig::xcb)
