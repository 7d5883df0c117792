kz_fuzz(sevenz_header LIBS kz_sevenz PkgConfig::zlib)
kz_fuzz(sevenz_bcj2 LIBS kz_sevenz)
kz_fuzz(sevenz_ppmd LIBS kz_sevenz)
