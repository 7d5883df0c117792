# The inspector, help and sheet costs on the GUI thread: run it as
# tests/shell/run_under_xvfb.sh build/bench/bench_panels (offscreen without a display).
if(TARGET kz_shell)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
    kz_bench(panels SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panels_bench.cpp LIBS kz_shell)
endif()
