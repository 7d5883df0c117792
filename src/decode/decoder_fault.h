#pragma once
// Containment of fatal faults inside decoders. A decoder, or the glue around a decoding library, that finds
// one of its own invariants broken (a state the library should never reach, a result that contradicts
// itself) calls raise_decoder_fault and returns at once with any result. The innermost catch_panics on
// the thread then discards that result and fails with "decoder panicked: {text}", so the calling thread
// carries on as after any failed decode. Faults are per thread and per containment scope.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "decode/decode_error.h"
#include "decode/decoded_image.h"

namespace kz::decode {

struct DecoderFault {
    std::optional<std::string> payload;  // none when the fault carried no text
};

void raise_decoder_fault(std::string message);
void raise_decoder_fault();  // a fault without text ("unknown panic")

// The readable text of a fault: its payload, or "unknown panic".
std::string panic_message(const DecoderFault& fault);

// Marks the start of a containment scope on this thread; the destructor restores the enclosing one.
class FaultScope {
public:
    FaultScope();
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
    // The first fault raised inside this scope, if any.
    std::optional<DecoderFault> take();

private:
    std::optional<DecoderFault> outer_;
};

// Runs `work` (returning a DecodeResult<DecodedImage>); a fault raised inside replaces its result.
template <class Work>
[[nodiscard]] DecodeResult<DecodedImage> catch_panics(Work&& work) {
    FaultScope scope;
    DecodeResult<DecodedImage> result = std::forward<Work>(work)();
    if (auto fault = scope.take()) return fail("decoder panicked: " + panic_message(*fault));
    return result;
}

// Runs `work` and hands the text of any exception escaping it to `on_exception`, whose result takes
// work's place ("unknown panic" for an exception that is not a std::exception). Below the shell nothing
// throws on purpose, but allocations and some libraries can: this is where a worker thread (the decode
// pool's, the RAW demosaic's) stops them before they end the process.
template <class Work, class OnException>
auto contain_exceptions(Work&& work, OnException&& on_exception) -> decltype(work()) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& e) {
        return on_exception(std::string(e.what()));
    } catch (...) {
        return on_exception(std::string("unknown panic"));
    }
}

// A decode under both containments: a raised fault or an exception fails it with "decoder panicked: ...".
template <class Work>
[[nodiscard]] DecodeResult<DecodedImage> contain_decode(Work&& work) {
    return contain_exceptions(
        [&] { return catch_panics(std::forward<Work>(work)); },
        [](std::string text) -> DecodeResult<DecodedImage> { return fail("decoder panicked: " + text); });
}

}  // namespace kz::decode
