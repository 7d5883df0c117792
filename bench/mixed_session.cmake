# Peak memory of a long mixed session (4K videos, GIFs, 24 MP JPEGs) beside the budgets the settings
# allow (see mixed_session_bench.cpp); run it as tests/shell/run_under_xvfb.sh build/bench/bench_mixed_session.
if(TARGET vorla)
    kz_bench(mixed_session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mixed_session_bench.cpp LIBS kz_decode)
    target_compile_definitions(bench_mixed_session PRIVATE KZ_VORLA="$<TARGET_FILE:vorla>")
    add_dependencies(bench_mixed_session vorla)
endif()
