# Subtitle and panel text from files we did not write: shaping, bidi, line breaking, wrapping.
kz_fuzz(subtitle_text LIBS kz_hud)
