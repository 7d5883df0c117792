# The settings panes as the user drives them: shortcut capture to badge refresh, the GUI frame time while
# the AI pane's connection test waits, the subtitle preview per slider step. Run build/bench/bench_settings_panes
# (offscreen without a display; it makes a private home for itself).
if(TARGET kz_shell)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
    kz_bench(settings_panes SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_panes_bench.cpp LIBS kz_shell kz_engine)
    # The AI pane waits on the engine tests' silent loopback socket (its header uses cpp-httplib).
    kz_pkg(httplib cpp-httplib)
    target_link_libraries(bench_settings_panes PRIVATE PkgConfig::httplib)
endif()
