# What a description server answers (chat replies, model lists) and the EXIF text the prompt is made of.
kz_fuzz(describe_reply LIBS kz_engine)
