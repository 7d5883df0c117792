kz_fuzz(exif LIBS kz_decode)
