# The viewer's start-up under X: run it as tests/shell/run_under_xvfb.sh build/bench/bench_shell
# (bench/install_peers.sh first puts the peer viewers beside it).
if(TARGET vorla)
    kz_pkg(xcb xcb)  # the screen is read from the X server
    kz_bench(shell SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_bench.cpp LIBS kz_decode PkgConfig::xcb)
    target_compile_definitions(bench_shell PRIVATE KZ_VORLA="$<TARGET_FILE:vorla>")
    add_dependencies(bench_shell vorla)
    # The floor of a Qt window showing the same picture (bench/floor_window.cpp), timed beside ours.
    find_package(Qt6 REQUIRED COMPONENTS Widgets OpenGLWidgets)
    add_executable(floor_window ${CMAKE_CURRENT_SOURCE_DIR}/floor_window.cpp)
    kz_pkg(libjpeg libjpeg)
    target_link_libraries(floor_window PRIVATE Qt6::Widgets Qt6::OpenGLWidgets PkgConfig::libjpeg)
    target_compile_definitions(bench_shell PRIVATE KZ_FLOOR_WINDOW="$<TARGET_FILE:floor_window>")
    add_dependencies(bench_shell floor_window)
endif()
