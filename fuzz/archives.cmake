# Our own parsers of archive headers: the ZIP directory (with entry reads) and TAR headers.
foreach(name zip_directory tar_headers)
    kz_fuzz(${name} LIBS kz_source)
endforeach()
