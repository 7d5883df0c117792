# The inspector's video details and track rows beside ffprobe (see media_details_bench.cpp).
kz_bench(media_details SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/media_details_bench.cpp LIBS kz_engine)
