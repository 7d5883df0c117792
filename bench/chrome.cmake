# The window chrome: menu sync, the chrome assertion, quick full screen. Needs an X server:
# tests/shell/run_under_xvfb.sh build/bench/bench_chrome
if(TARGET vorla)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    kz_bench(chrome SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chrome_bench.cpp LIBS kz_shell Qt6::Test)
endif()
