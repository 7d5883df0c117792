#pragma once
// The engine's passwords are the common SecretString (common/secret_string.h): one type from the
// password dialog through the remembered list to the archive readers, which live below the engine.

#include "common/secret_string.h"

namespace kz::engine {

using kz::SecretString;

}  // namespace kz::engine
