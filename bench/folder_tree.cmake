kz_bench(folder_tree SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/folder_tree_bench.cpp LIBS kz_engine)
