kz_fuzz(ffmpeg_probe LIBS kz_decode)
kz_fuzz(audio_decoder LIBS kz_decode)
kz_fuzz(video_producer LIBS kz_decode)
kz_fuzz(video_poster LIBS kz_decode)
