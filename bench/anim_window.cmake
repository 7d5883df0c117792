# Animations in the real window beside the reference player under the same X server. Run it as
# tests/shell/run_under_xvfb.sh build/bench/bench_anim_window.
if(TARGET kz_shell)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    kz_pkg(xcb xcb)  # what the screen shows is read from the X server
    kz_bench(anim_window SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/anim_window_bench.cpp LIBS kz_shell kz_bridge Qt6::Test
             PkgConfig::xcb)
endif()
