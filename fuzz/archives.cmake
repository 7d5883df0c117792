# Our own parsers of archive headers: the ZIP directory (with entry reads) and TAR headers.
foreach(name zip_directory tar_headers)
    kz_fuzz(${name} LIBS kz_source)
endforeach()
# The RAR header scans, with the solid groups and lazy reads they lead to.
foreach(name rar5_scan rar4_scan)
    kz_fuzz(${name} LIBS kz_source)
endforeach()
