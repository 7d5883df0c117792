kz_fuzz(animation LIBS kz_decode)
