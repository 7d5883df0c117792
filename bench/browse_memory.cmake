# Memory while browsing 100 photos of 24 MP, ours beside the peer viewers (see browse_memory_bench.cpp);
# run it as tests/shell/run_under_xvfb.sh build/bench/bench_browse_memory.
if(TARGET vorla)
    kz_bench(browse_memory SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/browse_memory_bench.cpp LIBS kz_decode)
    target_compile_definitions(bench_browse_memory PRIVATE KZ_VORLA="$<TARGET_FILE:vorla>")
    add_dependencies(bench_browse_memory vorla)
endif()
