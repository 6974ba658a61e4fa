/*
 * Turns JSON text into a tree while limiting how deep it nests. The library's SAX parser reports
 * each event to BoundedBuilder, which passes it on to the library's own tree builder but refuses a
 * bracket that opens too deep. Both that refusal and a syntax error come out as a discarded value.
 */
#include "bounded_json.h"

namespace pictally::backend {

namespace {

using json = nlohmann::json;

// nlohmann's own tree builder, with a depth count in front that stops the parse (a SAX handler
// returning false ends it at once) when arrays and objects open too deep.
class BoundedBuilder {
public:
    // The `false` makes the inner builder record a parse error instead of throwing it, which is
    // why failed() asks for it. `root` is filled in place and must outlive this object.
    BoundedBuilder(json& root, int maxDepth)
        : m_builder(root, false)
        , m_maxDepth(maxDepth) {}

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(json::number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return m_builder.number_float(value, text);
    }
    bool string(json::string_t& value) { return m_builder.string(value); }
    bool binary(json::binary_t& value) { return m_builder.binary(value); }
    bool key(json::string_t& value) { return m_builder.key(value); }

    // enter() comes first, so a refused container never reaches the tree.
    bool start_object(std::size_t size) { return enter() && m_builder.start_object(size); }
    bool end_object() {
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t size) { return enter() && m_builder.start_array(size); }
    bool end_array() {
        --m_depth;
        return m_builder.end_array();
    }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        return m_builder.parse_error(position, token, e);
    }

    [[nodiscard]] bool failed() const { return m_tooDeep || m_builder.is_errored(); }

private:
    bool enter() {
        // Counted before comparing: with a limit of 2, "[[1]]" passes and "[[[" stops at the third
        // bracket. Siblings do not add up, because closing a container lowers the count.
        if (++m_depth > m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> m_builder;
    int m_maxDepth;
    int m_depth = 0;
    bool m_tooDeep = false;
};

} // namespace

json parseBoundedJson(std::string_view text, int maxDepth) {
    json root;
    BoundedBuilder builder(root, maxDepth);
    const bool complete = json::sax_parse(text, &builder);
    if (!complete || builder.failed()) {
        // `root` may hold a half-built tree at this point, so it is dropped.
        return json(json::value_t::discarded);
    }
    return root;
}

} // namespace pictally::backend
