# The video bar in the real window: playback, a scrubber drag and toasts, beside the reference player
# under the same X server. Run it as tests/shell/run_under_xvfb.sh build/bench/bench_video_bar.
if(TARGET kz_shell)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    kz_pkg(xcb xcb)  # what the screen shows is read from the X server
    kz_bench(video_bar SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/video_bar_bench.cpp LIBS kz_shell kz_bridge Qt6::Test
             PkgConfig::xcb)
endif()
