// The compiled part of toml++ (built without exceptions), once for the whole program.
#define TOML_IMPLEMENTATION
#include "engine/settings/toml_reading.h"
