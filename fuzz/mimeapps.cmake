# The user's mimeapps.list: read for the default viewer's count and rewritten with our lines.
kz_fuzz(mimeapps LIBS kz_mimeapps)
