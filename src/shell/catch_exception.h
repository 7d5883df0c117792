#pragma once
// kz_catch_exception: runs a call that may throw (a library that reports misuse by throwing) and turns a
// thrown std::exception into an error value: its what(), or its type's name when that is empty. Other
// throws are not caught. Callers treat an error as a failure of that call.

#include <exception>
#include <optional>
#include <string>
#include <typeinfo>

namespace kz::shell {

template <class F>
std::optional<std::string> kz_catch_exception(F&& call) {
    try {
        call();
        return std::nullopt;
    } catch (const std::exception& e) {
        const char* what = e.what();
        return what && *what ? std::string(what) : std::string(typeid(e).name());
    }
}

}  // namespace kz::shell
