# The window's overlays over the real canvas under X: run it as
# KZ_XVFB_SCREEN=1920x1080x24 tests/shell/run_under_xvfb.sh build/bench/bench_overlays.
if(TARGET vorla)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    kz_bench(overlays SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/overlays_bench.cpp LIBS kz_shell Qt6::Test)
    target_compile_definitions(bench_overlays PRIVATE KZ_VORLA="$<TARGET_FILE:vorla>")
    add_dependencies(bench_overlays vorla)
endif()
