/*
 * Turns the errno of a failed system call into an Io error whose message reads "what: reason",
 * with the number kept in os_error.
 */
#include "sevenz/error.h"

#include <cstring>

namespace kz::sevenz {

Error Error::from_errno(int error, std::string what) {
    return {Kind::Io, std::move(what) + ": " + std::strerror(error), error};
}

}  // namespace kz::sevenz
