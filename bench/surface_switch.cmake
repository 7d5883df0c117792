# How long a playing clip stands at each switch back to the native surface, the widget road beside it,
# in the real window under X. Run it as tests/shell/run_under_xvfb.sh build/bench/bench_surface_switch.
if(TARGET kz_shell)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    kz_pkg(xcb xcb)  # what the screen shows is read from the X server
    kz_bench(surface_switch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/surface_switch_bench.cpp LIBS kz_shell kz_bridge
             Qt6::Test PkgConfig::xcb)
endif()
