# Helpers shared by every module, test, benchmark and fuzz directory.

# kz_library(<module> [DEPS ...]): the static library kz_<module> from every .cpp under src/<module>/,
# subfolders included. Include paths are rooted at src/, so code says #include "common/channel.h".
function(kz_library module)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(kz_${module} STATIC ${sources})
    target_include_directories(kz_${module} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_features(kz_${module} PUBLIC cxx_std_23)
endfunction()

# kz_pkg(<NAME> <pkg-config module>...): a global imported target PkgConfig::<NAME>, declared once
# however many directories ask for it.
macro(kz_pkg name)
    if(NOT TARGET PkgConfig::${name})
        pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
    endif()
endmacro()

# kz_tests(<module> LIBS ...): one GoogleTest program kz_<module>_tests from tests/<module>/*_test.cpp
# (subfolders included), registered with ctest test by test. Tests run in their own folder, and
# KZ_TEST_DATA points at tests/data for committed fixtures.
function(kz_tests module)
    cmake_parse_arguments(arg "" "" "LIBS;SOURCES" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    add_executable(kz_${module}_tests ${sources} ${arg_SOURCES})
    target_link_libraries(kz_${module}_tests PRIVATE ${arg_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                          Threads::Threads)
    target_compile_definitions(kz_${module}_tests PRIVATE KZ_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                               KZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(kz_${module}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# kz_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program bench_<name>.
function(kz_bench name)
    cmake_parse_arguments(arg "" "" "LIBS;SOURCES" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(bench_${name} ${arg_SOURCES})
    target_link_libraries(bench_${name} PRIVATE ${arg_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
