# The left pane's costs on the GUI thread (folder tree, thumbnail strip, breadcrumb fit): run it as
# tests/shell/run_under_xvfb.sh build/bench/bench_left_pane (offscreen without a display).
if(TARGET kz_shell)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
    kz_bench(left_pane SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/left_pane_bench.cpp LIBS kz_shell)
endif()
