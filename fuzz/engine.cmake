# The two configuration files of the engine.
kz_fuzz(settings_file LIBS kz_engine)
