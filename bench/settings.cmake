# The settings window's first paint and tab switch, and the default-viewer count and registration:
# run build/bench/bench_settings (offscreen without a display; it makes a private home for itself).
if(TARGET kz_shell)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
    kz_bench(settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_bench.cpp LIBS kz_shell kz_engine)
endif()
