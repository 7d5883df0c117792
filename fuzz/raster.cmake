# Our own parsers of untrusted image files: each gets a fuzz target.
foreach(name bmp ico dds pnm farbfeld psd)
    kz_fuzz(${name} LIBS kz_decode)
endforeach()
