/*
 * Parses text into a JSON document and hands back either that document or the reason it failed,
 * with parse errors caught as text. The library's reader calls the parser class once per token,
 * the class passes each value on to the DOM builder, and the error callback keeps the message for
 * parse_json to return.
 */
#include "engine/describe/json_read.h"

namespace kz::engine::describe {
namespace {

using Json = nlohmann::json;
using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// The library's DOM builder, with its parse errors recorded instead of thrown.
class RecordingParser {
public:
    // The builder writes into root through a reference, so root must outlive this object; false
    // turns off its own throwing on errors.
    explicit RecordingParser(Json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return dom_.start_object(n); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t n) { return dom_.start_array(n); }
    bool end_array() { return dom_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        // Copied because the exception belongs to the caller; returning false then ends the parse.
        error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    DomParser dom_;
    std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
    Json root;
    RecordingParser sax(root);
    // The true demands that the whole input be one document, so "{} x" fails; the false makes
    // comments errors.
    const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
    // A half-built root is dropped here, and the fixed sentence covers a failure that left no
    // message.
    if (!ok || !sax.error().empty())
        return std::unexpected(sax.error().empty() ? std::string("not a JSON document") : sax.error());
    return root;
}

}  // namespace kz::engine::describe
