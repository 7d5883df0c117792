# The file commands against GLib's g_file_trash, plain renames and copies; gio is linked here only.
kz_pkg(gio gio-2.0)
kz_bench(files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/files_bench.cpp LIBS kz_engine PkgConfig::gio)
