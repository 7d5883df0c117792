kz_fuzz(exif LIBS kz_decode)
kz_fuzz(exif_orientation LIBS kz_decode)
