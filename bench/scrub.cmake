# Dragging the scrubber over the engine's video session, beside the reference player's exact seek (see
# scrub_bench.cpp).
kz_bench(scrub SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scrub_bench.cpp LIBS kz_bridge)
