# The two configuration files of the engine.
kz_fuzz(settings_file LIBS kz_engine)
kz_fuzz(keymap_file LIBS kz_engine)
