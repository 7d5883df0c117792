kz_fuzz(tiff_ifd LIBS kz_decode)
kz_fuzz(jpeg LIBS kz_decode)
kz_fuzz(decode_entry LIBS kz_decode)
