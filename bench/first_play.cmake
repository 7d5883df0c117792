# P to the first moving frame of an MP4 on the file player, fresh and warm home, beside the reference
# player's start to its first moving frame under the same X server. Run it as
# tests/shell/run_under_xvfb.sh build/bench/bench_first_play.
if(TARGET kz_shell)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    kz_pkg(xcb xcb)  # what the screen shows is read from the X server
    kz_bench(first_play SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/first_play_bench.cpp LIBS kz_shell kz_bridge Qt6::Test
             PkgConfig::xcb)
endif()
