#pragma once
// The per-user configuration folder for the files the shell keeps itself (toolbar.ini): found, read and
// replaced exactly as the engine's settings.toml and keymap.toml are, under the same lock, with the
// same keeping of an unreadable file as <name>.bad. The shell reaches them here rather than in the
// engine.

#include "engine/settings/config_dir.h"

namespace kz::bridge::config {

using engine::config::config_dir;
using engine::config::ConfigFile;
using engine::config::read_utf8_file;
using engine::config::update_config_file;

}  // namespace kz::bridge::config
