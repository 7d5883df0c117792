# The two configuration files of the engine.
kz_fuzz(settings_file LIBS kz_engine)
kz_fuzz(keymap_file LIBS kz_engine)
# Subtitle files from anywhere: decoding, the cue parser and the track build; and the mojibake repair.
kz_fuzz(subtitle_cues LIBS kz_engine)
# A container's subtitle streams through the embedded-cue loader, in batches, into a cue track.
kz_fuzz(subtitle_stream LIBS kz_engine)
kz_fuzz(mojibake LIBS kz_engine)
# A video's bytes through the details probe, into the detail rows, track summaries and pickers.
kz_fuzz(media_details LIBS kz_engine)
