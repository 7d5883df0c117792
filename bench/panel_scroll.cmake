# The side panels scrolled in a viewer-like window beside a plain QListView of the same rows: run it as
# tests/shell/run_under_xvfb.sh build/bench/bench_panel_scroll (offscreen without a display).
if(TARGET kz_shell)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets OpenGLWidgets)
    kz_bench(panel_scroll SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_scroll_bench.cpp LIBS kz_shell)
endif()
