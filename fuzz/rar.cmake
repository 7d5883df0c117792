# The RAR decompressors: the PPMd model, the RAR 1.5-4.x decoder and the RAR5 decoder.
foreach(name ppmd rar3 rar5)
    kz_fuzz(${name} LIBS kz_rar)
endforeach()
