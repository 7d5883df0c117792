# What Qt's composition of a GL widget's window costs on its own. Run it as
# tests/shell/run_under_xvfb.sh build/bench/bench_qt_compose.
if(TARGET kz_shell)
    find_package(Qt6 REQUIRED COMPONENTS Widgets OpenGL OpenGLWidgets Test)
    kz_bench(qt_compose SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qt_compose_bench.cpp
             LIBS Qt6::Widgets Qt6::OpenGL Qt6::OpenGLWidgets Qt6::Test)
endif()
