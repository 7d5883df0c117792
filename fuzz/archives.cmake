# Our own parsers of archive headers: the ZIP directory (with entry reads) and TAR headers; and our
# Deflate64 decoder, whole against in pieces.
foreach(name zip_directory tar_headers deflate64)
    kz_fuzz(${name} LIBS kz_source)
endforeach()
# The RAR header scans, with the solid groups and lazy reads they lead to.
foreach(name rar5_scan rar4_scan)
    kz_fuzz(${name} LIBS kz_source)
endforeach()
