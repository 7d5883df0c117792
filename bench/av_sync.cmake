# Picture against sound: the engine's video session with the session audio player on SDL's dummy driver,
# the offset at the sync clip's flashes, beside mpv's flashes read from the X screen against its audio
# clock; with "file", the file player in the viewer's window beside mpv in one of the same size, with
# "sb" the sample-buffer path so. One command:
# tests/shell/run_under_xvfb.sh build/bench/bench_av_sync [--hogs N] [file | sb] [seconds].
kz_pkg(xcb xcb)  # the pictures are read from the X server
find_package(Qt6 REQUIRED COMPONENTS Test)  # the file player's window
kz_bench(av_sync SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/av_sync_bench.cpp LIBS kz_shell kz_bridge Qt6::Test
         PkgConfig::xcb)
