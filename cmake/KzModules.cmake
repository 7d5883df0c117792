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
    # Renderer tests read frames back from Mesa's software rasteriser. With several test programs on two
    # busy cores, its drawing threads now and then handed back a frame still being drawn (a quad half
    # drawn, or the frame before) even after glFinish; drawing on the calling thread keeps every
    # read-back whole and costs these small surfaces nothing.
    gtest_discover_tests(kz_${module}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT LP_NUM_THREADS=0)
endfunction()

# kz_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program bench_<name>.
function(kz_bench name)
    cmake_parse_arguments(arg "" "" "LIBS;SOURCES" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(bench_${name} ${arg_SOURCES})
    target_link_libraries(bench_${name} PRIVATE ${arg_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# kz_plugin(<name> MODULE <module> SOURCES ... LIBS ... [STUBS]): the shared object kz_<name>.so, built from
# SOURCES (paths under src/<module>/, taken out of kz_<module>) and linked with LIBS, beside the
# viewer's executable. It exports only kz_plugin_table (common/plugin_loader.h) and takes the program's
# own functions from the executable that loads it: every program linking kz_<module> is linked with
# `plugins/<name>.rsp`, which names those functions (read from the plugin's undefined symbols) as
# wanted and exported. With STUBS, kz_<module> calls the plugin through generated call stubs instead of
# hand-written proxies (common/plugin_loader.h).
set(KZ_PLUGIN_DIR ${PROJECT_BINARY_DIR}/src/shell)
function(kz_plugin name)
    cmake_parse_arguments(arg "STUBS" "MODULE" "SOURCES;LIBS" ${ARGN})
    set(target kz_${arg_MODULE})
    list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    get_target_property(sources ${target} SOURCES)
    list(REMOVE_ITEM sources ${arg_SOURCES})
    set_property(TARGET ${target} PROPERTY SOURCES ${sources})

    if(arg_STUBS)
        # The program reaches the plugin through call stubs (cmake/PluginStubs.cmake), made from the list
        # of functions its objects define: the objects first, then the stubs and the table.
        add_library(kz_plugin_${name}_code OBJECT ${arg_SOURCES})
        set_target_properties(kz_plugin_${name}_code PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_include_directories(kz_plugin_${name}_code PRIVATE ${PROJECT_SOURCE_DIR}/src)
        target_compile_features(kz_plugin_${name}_code PRIVATE cxx_std_23)
        target_link_libraries(kz_plugin_${name}_code PRIVATE ${arg_LIBS})
        set(generated ${PROJECT_BINARY_DIR}/plugins/${name}_stubs.cpp ${PROJECT_BINARY_DIR}/plugins/${name}_table.cpp)
        add_custom_command(OUTPUT ${generated}
            COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DNAME=${name}
                    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:kz_plugin_${name}_code>,|>"
                    -DSTUBS=${PROJECT_BINARY_DIR}/plugins/${name}_stubs.cpp
                    -DTABLE=${PROJECT_BINARY_DIR}/plugins/${name}_table.cpp
                    -P ${PROJECT_SOURCE_DIR}/cmake/PluginStubs.cmake
            DEPENDS kz_plugin_${name}_code $<TARGET_OBJECTS:kz_plugin_${name}_code>
                    ${PROJECT_SOURCE_DIR}/cmake/PluginStubs.cmake
            COMMENT "Listing the functions of kz_${name}.so for its call stubs" VERBATIM)
        add_library(kz_plugin_${name} MODULE ${PROJECT_BINARY_DIR}/plugins/${name}_table.cpp
                    $<TARGET_OBJECTS:kz_plugin_${name}_code>)
        target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/plugins/${name}_stubs.cpp)
    else()
        add_library(kz_plugin_${name} MODULE ${arg_SOURCES})
    endif()
    set_target_properties(kz_plugin_${name} PROPERTIES PREFIX "" OUTPUT_NAME kz_${name}
                          LIBRARY_OUTPUT_DIRECTORY ${KZ_PLUGIN_DIR})
    target_include_directories(kz_plugin_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_features(kz_plugin_${name} PRIVATE cxx_std_23)
    target_link_libraries(kz_plugin_${name} PRIVATE ${arg_LIBS})
    target_link_options(kz_plugin_${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.map)
    set_property(TARGET kz_plugin_${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin.map)

    set(rsp ${PROJECT_BINARY_DIR}/plugins/${name}.rsp)
    add_custom_command(OUTPUT ${rsp}
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPLUGIN=$<TARGET_FILE:kz_plugin_${name}> -DOUT=${rsp}
                -P ${PROJECT_SOURCE_DIR}/cmake/PluginSymbols.cmake
        DEPENDS kz_plugin_${name} ${PROJECT_SOURCE_DIR}/cmake/PluginSymbols.cmake
        COMMENT "Listing what kz_${name}.so takes from the executable")
    add_custom_target(kz_plugin_${name}_symbols DEPENDS ${rsp})
    add_dependencies(${target} kz_plugin_${name}_symbols)
    target_link_options(${target} INTERFACE "@${rsp}")  # a response file of compiler-driver options
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${rsp})
endfunction()
