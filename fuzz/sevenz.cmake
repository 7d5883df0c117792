kz_fuzz(sevenz_header LIBS kz_sevenz PkgConfig::zlib)
kz_fuzz(sevenz_bcj2 LIBS kz_sevenz)
