#pragma once
// The system's reason for an errno, as a user reads it in a message ("No space left on device",
// "Read-only file system"): the C library's English description, whatever the process locale, so a
// message never mixes languages and tests can compare it.

#include <string>

namespace kz {

// "Unknown error 1234" for a code the C library has no description for.
std::string errno_text(int code);

}  // namespace kz
