# The viewer's start-up under X: run it as tests/shell/run_under_xvfb.sh build/bench/bench_shell.
if(TARGET vorla)
    kz_bench(shell SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell_bench.cpp LIBS kz_decode)
    target_compile_definitions(bench_shell PRIVATE KZ_VORLA="$<TARGET_FILE:vorla>")
    add_dependencies(bench_shell vorla)
endif()
