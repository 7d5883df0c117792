# Session audio on SDL's dummy driver (real time, no sound card): first sound, track switch, underruns and
# the audio path's CPU beside mpv playing the same file to the same driver.
kz_bench(audio SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/audio_bench.cpp LIBS kz_shell)
