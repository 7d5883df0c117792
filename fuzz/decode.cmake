kz_fuzz(tiff_ifd LIBS kz_decode)
