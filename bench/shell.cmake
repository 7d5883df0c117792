# The viewer's start-up under X: run it as tests/shell/run_under_xvfb.sh build/bench/bench_shell
# (bench/install_peers.sh first puts the peer viewers beside it).
if(TARGET vorla)
    kz_pkg(xcb xcb)  # the screen is read from the X server
    kz_bench(shell SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_bench.cpp LIBS kz_decode PkgConfig::xcb)
    target_compile_definitions(bench_shell PRIVATE KZ_VORLA="$<TARGET_FILE:vorla>")
    add_dependencies(bench_shell vorla)
endif()
