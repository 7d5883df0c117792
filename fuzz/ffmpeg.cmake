kz_fuzz(ffmpeg_probe LIBS kz_decode)
