# The panels' engine work: ticks with the details tab, info line and a toast up; opening the details of
# 1 GiB files; toast and pie pushes; the rows of a huge EXIF block.
kz_bench(panel_engine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_engine_bench.cpp LIBS kz_engine)
