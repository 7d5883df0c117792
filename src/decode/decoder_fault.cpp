#include "decode/decoder_fault.h"

namespace kz::decode {
namespace {

// The fault raised in the current scope of this thread; the first one wins.
thread_local std::optional<DecoderFault> current_fault;

}  // namespace

void raise_decoder_fault(std::string message) {
    if (!current_fault) current_fault = DecoderFault{std::move(message)};
}

void raise_decoder_fault() {
    if (!current_fault) current_fault = DecoderFault{std::nullopt};
}

std::string panic_message(const DecoderFault& fault) { return fault.payload.value_or("unknown panic"); }

FaultScope::FaultScope() : outer_(std::exchange(current_fault, std::nullopt)) {}

FaultScope::~FaultScope() { current_fault = std::move(outer_); }

std::optional<DecoderFault> FaultScope::take() { return std::exchange(current_fault, std::nullopt); }

}  // namespace kz::decode
