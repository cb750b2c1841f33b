/*
 * Parses, inspects and writes JSON while keeping object members in order. parseJson lets the
 * library's parser drive OrderedDomBuilder, whose callbacks append each value to the innermost
 * open container; a callback that returns false stops the parse, and the stored error text becomes
 * the exception. The lookup helpers build on jsonMember and answer with null or none instead of
 * throwing when a member is missing or of another type. Text output goes through dumpCompact,
 * except for simple strings, which appendJsonString copies directly.
 */
#include "common/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace telvora {

namespace {

// Builds the document like nlohmann's own DOM builder, but appends object members instead of
// looking each one up, and settles duplicate keys once per object when it closes.
class OrderedDomBuilder : public nlohmann::json_sax<Json> {
public:
    explicit OrderedDomBuilder(Json& root) : root_(root) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    // One slot is enough even for nested objects: place moves the key out when a member's value
    // starts, before any key inside that value arrives.
    bool key(string_t& k) override {
        pendingKey_ = std::move(k);
        return true;
    }
    bool end_object() override {
        // Runs while the object is still on the stack; its members are all closed by now, so no
        // stacked pointer refers to one that gets moved.
        settleDuplicates(*stack_.back());
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        // Only the place is named: the library's own text quotes the input, which may be huge.
        error_ = "malformed JSON at byte " + std::to_string(position);
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // With 64 containers open, the next one is refused before it is built.
    bool open(Json::value_t type) {
        if (stack_.size() >= kMaxJsonDepth) {
            error_ = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        stack_.push_back(place(Json(type)));
        return true;
    }

    bool put(Json value) {
        place(std::move(value));
        return true;
    }

    // Returns where the value now lives, so that open can stack its address. The address holds
    // because only the innermost container grows: a parent's list gets no new element, and so
    // cannot reallocate, until the child has been popped.
    Json* place(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.get_ref<Json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<Json::array_t&>().back();
        }
        auto& members = parent.get_ref<Json::object_t&>();
        members.emplace_back(std::move(pendingKey_), std::move(value));
        return &members.back().second;
    }

    // Later values move into the first slot of their key: a:1, b:2, a:3 becomes a:3, b:2. The
    // map's keys are views into the members, so the list must stay in place until the scan is
    // over. Without duplicates nothing is rebuilt.
    static void settleDuplicates(Json& object) {
        // ordered_map hides the vector's indexing; its storage is used directly here.
        using Members = Json::object_t::Container;
        auto& members = static_cast<Members&>(object.get_ref<Json::object_t&>());
        if (members.size() < 2)
            return;
        std::unordered_map<std::string_view, std::size_t> firstAt;
        firstAt.reserve(members.size());
        std::vector<bool> drop(members.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < members.size(); ++i) {
            auto [it, inserted] = firstAt.emplace(members[i].first, i);
            if (!inserted) {
                members[it->second].second = std::move(members[i].second);
                drop[i] = true;
                any = true;
            }
        }
        if (!any)
            return;
        // Members hold const keys, so the survivors are moved into a fresh list.
        Members kept;
        kept.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!drop[i])
                kept.emplace_back(members[i].first, std::move(members[i].second));
        }
        members.swap(kept);
    }

    Json& root_;
    std::vector<Json*> stack_;
    std::string pendingKey_;
    std::string error_;
};

} // namespace

Json parseJson(std::string_view text) {
    Json root;
    OrderedDomBuilder builder(root);
    // The last two arguments make text after the document an error and refuse comments.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         true, false)) {
        throw JsonSyntaxError(builder.error());
    }
    return root;
}

// get_ref throws if the value is not an object.
void appendMember(Json& object, std::string key, Json value) {
    object.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

void appendJsonString(std::string& out, std::string_view text) {
    // Printable ASCII without a quote or backslash needs no escaping and is copied as it is. One
    // tab or accented letter sends the whole text through the library.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
    if (!plain) {
        // Escapes and UTF-8 repair follow the library's own rules, so both writers agree.
        out += dumpCompact(Json(std::string(text)));
        return;
    }
    out += '"';
    out.append(text);
    out += '"';
}

// The result points into the object, so it must not outlive it or be kept across changes to its
// members.
const Json* jsonMember(const Json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool isAbsentOrNull(const Json* value) {
    return !value || value->is_null();
}

std::optional<std::string> jsonText(const Json& object, const char* name) {
    const Json* value = jsonMember(object, name);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> jsonNonEmptyText(const Json& object, const char* name) {
    auto text = jsonText(object, name);
    if (text && text->empty())
        return std::nullopt;
    return text;
}

std::string shortenedText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    // text[cut] is the first byte to be dropped; if it continues a character, that character's
    // start must go too. With a limit of 4, "abcé" has 5 bytes, so the cut moves from 4 to 3 and
    // leaves "abc" plus the ellipsis, which is not counted in the limit.
    std::size_t cut = maxBytes;
    // Back up over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

std::optional<std::string> jsonMessageText(const Json* value) {
    if (isAbsentOrNull(value))
        return "null";
    if (value->is_string())
        return shortenedText(value->get_ref<const std::string&>());
    if (value->is_number() || value->is_boolean())
        return dumpCompact(*value);
    return std::nullopt;
}

// Values past either end are held there: 3000000000 gives 2147483647, and -2.7 gives -2.
std::optional<int> jsonWholeNumber(const Json& value) {
    // Checked first: is_number_integer is also true for unsigned values, which would wrap below.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                   ? std::numeric_limits<int>::max()
                   : static_cast<int>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (n < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        return static_cast<int>(n);
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // NaN fails both comparisons below and would reach the cast. The bounds come before the
        // cast as well, because converting a double outside int's range is undefined.
        if (std::isnan(d))
            return std::nullopt;
        if (d >= static_cast<double>(std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();
        if (d <= static_cast<double>(std::numeric_limits<int>::min()))
            return std::numeric_limits<int>::min();
        return static_cast<int>(d);
    }
    return std::nullopt;
}

std::string dumpCompact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace telvora
