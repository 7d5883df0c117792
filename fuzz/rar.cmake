# The RAR decompressors: the PPMd model and the RAR 1.5-4.x decoder.
foreach(name ppmd rar3)
    kz_fuzz(${name} LIBS kz_rar)
endforeach()
