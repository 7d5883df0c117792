kz_fuzz(raw_preview_scan LIBS kz_decode)
kz_fuzz(isobmff LIBS kz_decode)
