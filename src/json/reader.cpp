// The tokenizer and value readers of the JSON reader. Each fault is reported
// at the character where it was found (just consumed, or peeked), the end of
// the text counting as the position after its last byte.
#include "reader.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "../text.h"

namespace vorns_core::json {

// Walks JSON text with a single cursor, pos_, and yields buffered values, plain values or errors
// with a position. Typed readers peek at the next character past whitespace, choose by it and hand
// over to the scanners for literals, numbers and strings, which consume as they go. After a
// failure the cursor stays near the fault, so reading cannot simply resume. Arrays and objects are
// stepped through with a "first" flag that the caller keeps for each container. Entering a
// container spends from the nesting budget depth_, while skipping a value keeps its own stack
// instead.
std::string ReadError::display() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit of either case, or -1 for any other character, which decode_hex4 tests
// for.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Picks the sequence length by range, then puts six bits in each continuation byte: 0x20AC becomes
// E2 82 AC. Surrogates are not refused here, so parse_escape must combine or reject them first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Whether a decimal number that from_chars found out of range is too large
// (rather than too small): the power of ten of its first significant digit
// is positive exactly for overflow.
bool overflows(std::string_view tok) {
    // The sign says nothing about the magnitude, and left in place it would be counted as a digit
    // of the integer part.
    if (!tok.empty() && tok[0] == '-') tok.remove_prefix(1);
    const auto e_at = tok.find_first_of("eE");
    std::string_view mant = tok.substr(0, e_at);
    const auto dot = mant.find('.');
    const std::size_t int_len = dot == std::string_view::npos ? mant.size() : dot;
    long long lead = 0;  // power of ten of the first nonzero digit
    bool found = false;
    for (std::size_t i = 0, k = 0; i < mant.size(); ++i) {
        if (mant[i] == '.') continue;
        if (mant[i] != '0') {
            // k counts the digits passed so far without the dot. For 12.5e400 the first digit has
            // power 2 - 1 - 0 = 1, and for 0.001 it has 1 - 1 - 3 = -3.
            lead = static_cast<long long>(int_len) - 1 - static_cast<long long>(k);
            found = true;
            break;
        }
        ++k;
    }
    // A mantissa of zeros is zero whatever the exponent, so it never counts as too large.
    if (!found) return false;
    long long exp = 0;
    if (e_at != std::string_view::npos) {
        std::string_view e = tok.substr(e_at + 1);
        bool neg = false;
        if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
            neg = e[0] == '-';
            e.remove_prefix(1);
        }
        for (char c : e) {
            // scan_number has already checked that these are digits. Stopping past 1'000'000'000
            // keeps exp at 10'000'000'009 or less, so a very long exponent cannot overflow the
            // long long.
            exp = exp * 10 + (c - '0');
            if (exp > 1'000'000'000) break;  // saturate: far past either limit
        }
        if (neg) exp = -exp;
    }
    // Finite doubles reach from about 1e-324 to 1e308, so a number out of range lies far from
    // power zero and the sign of the sum decides. 12.5e400 gives 1 + 400, too large; 0.001e-400
    // gives -3 - 400, too small.
    return lead + exp > 0;
}

}  // namespace

// Index is a count of consumed bytes, so the column is that of the last of them, counted from one
// in bytes rather than characters. In "ab\ncd" index 4 is column 1 of the second line, the c. The
// text is rescanned from its start on each call, a cost paid only when an error is built.
Position Reader::position_of(std::size_t index) const {
    // At the end of the text error_at_peek asks for one past the size; the clamp brings that back
    // to the last position.
    if (index > text_.size()) index = text_.size();
    Position p;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    }
    p.column = index - line_start;
    return p;
}

// For a fault in the character just consumed: pos_ already counts it.
ReadError Reader::error_at_last(std::string_view message) const {
    return ReadError{std::string(message), position_of(pos_)};
}

// For a fault in a character that was peeked but not consumed: adding one counts it as if it had
// been.
ReadError Reader::error_at_peek(std::string_view message) const {
    return ReadError{std::string(message), position_of(pos_ + 1)};
}

// Gives a position to an error built from the message templates. One that already has a position
// keeps it, so the innermost place wins.
ReadError Reader::place(ReadError err) const {
    if (!err.position) err.position = position_of(pos_ + 1);
    return err;
}

// Consumes the whitespace but not the character it returns, so callers follow with eat() or a
// scanner. None means the end of the text.
std::optional<char> Reader::peek_ws() {
    while (!at_end() && is_ws(cur())) ++pos_;
    if (at_end()) return std::nullopt;
    return cur();
}

ReadStatus Reader::end() {
    if (peek_ws()) return error_at_peek(msg::kTrailingCharacters);
    return {};
}

ReadStatus Reader::enter() {
    // The last unit of the budget is never spent: a budget of 128 admits 127 levels.
    if (depth_ <= 1) return error_at_peek(msg::kRecursionLimit);
    // Spends one level and consumes the opening bracket. A refused call changes neither, and the
    // level has to be given back with leave(), as read_word does.
    --depth_;
    eat();
    return {};
}

ReadStatus Reader::parse_literal() {
    // The cursor must stand on n, t or f, since any other character would be taken for the start
    // of "false".
    const char first = text_[pos_++];
    const std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
    for (char want : rest) {
        if (at_end()) return error_at_last(msg::kEofValue);
        // The wrong character is consumed first, so the error points at it: "nxll" fails at column
        // 2. What follows a complete word is left to the caller, so "nullx" passes here with x
        // still unread.
        if (text_[pos_++] != want) return error_at_last(msg::kExpectedIdent);
    }
    return {};
}

// Checks the number's grammar and moves past it without converting anything. The result is true
// when there is neither fraction nor exponent. The caller chooses through eof the message for a
// number cut off by the end of the text. The cursor must stand on a minus sign or a digit.
ReadResult<bool> Reader::scan_number(std::string_view eof) {
    if (cur() == '-') ++pos_;
    if (at_end()) return error_at_last(eof);
    const char first = text_[pos_++];
    bool integer = true;
    if (first == '0') {
        // Only one leading zero.
        if (!at_end() && is_digit(cur())) return error_at_peek(msg::kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        while (!at_end() && is_digit(cur())) ++pos_;
    } else {
        return error_at_last(msg::kInvalidNumber);
    }
    if (!at_end() && cur() == '.') {
        ++pos_;
        const std::size_t digits = pos_;
        while (!at_end() && is_digit(cur())) ++pos_;
        // A dot needs at least one digit after it: "1." at the end of the text fails with eof,
        // "1.x" with an invalid number at the x.
        if (pos_ == digits) return error_at_peek(at_end() ? eof : msg::kInvalidNumber);
        integer = false;
    }
    if (!at_end() && (cur() == 'e' || cur() == 'E')) {
        ++pos_;
        if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
        if (at_end()) return error_at_last(eof);
        // The first exponent digit is mandatory, so it is consumed and tested apart from the
        // optional ones: "1e+x" fails at the x.
        if (!is_digit(text_[pos_++])) return error_at_last(msg::kInvalidNumber);
        while (!at_end() && is_digit(cur())) ++pos_;
        integer = false;
    }
    return integer;
}

ReadResult<Content> Reader::parse_number() {
    const std::size_t start = pos_;
    auto integer = scan_number(msg::kEofValue);
    if (!integer.ok()) return std::move(integer).error();
    const std::string_view tok = text_.substr(start, pos_ - start);
    const bool negative = tok[0] == '-';
    if (*integer) {
        // The sign is cut off because from_chars takes no minus sign for an unsigned type.
        const std::string_view digits = negative ? tok.substr(1) : tok;
        std::uint64_t u = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
        // An integer that does not fit falls through to the float conversion instead of failing:
        // 18446744073709551616 becomes a double. For a negative one, ~u + 1 is the negation done
        // in unsigned arithmetic, which also works for 2^63, whose positive value has no signed
        // 64-bit form.
        if (r.ec == std::errc{}) {
            if (!negative) return Content{u};
            // -0 is a float; negatives down to -2^63 are signed integers.
            if (u != 0 && u <= (std::uint64_t{1} << 63))
                return Content{static_cast<std::int64_t>(~u + 1)};
        }
    }
    double f = 0.0;
    auto r = std::from_chars(tok.data(), tok.data() + tok.size(), f);
    // from_chars leaves f unchanged for a result too large as well as for one too small, so the
    // token itself has to tell which it was. Too large is an error; too small becomes a zero that
    // keeps its sign, so -1e-400 reads as -0.0.
    if (r.ec == std::errc::result_out_of_range) {
        if (overflows(tok)) return error_at_last(msg::kNumberOutOfRange);
        f = negative ? -0.0 : 0.0;
    }
    return Content{f};
}

ReadResult<std::uint32_t> Reader::decode_hex4() {
    // pos_ never passes the size, so the subtraction cannot wrap. With fewer than four bytes left
    // the cursor jumps to the end, which is where the error is then placed.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return error_at_last(msg::kEofString);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(text_[pos_++]);
        // The bad digit has been consumed, so the error points at that digit and not at the start
        // of the escape.
        if (h < 0) return error_at_last(msg::kInvalidEscape);
        n = (n << 4) | static_cast<std::uint32_t>(h);
    }
    return n;
}

// Called with the cursor just after the backslash; appends the decoded character to out.
ReadStatus Reader::parse_escape(std::string& out) {
    if (at_end()) return error_at_last(msg::kEofString);
    const char c = text_[pos_++];
    switch (c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return error_at_last(msg::kInvalidEscape);
    }
    auto n = decode_hex4();
    if (!n.ok()) return std::move(n).error();
    std::uint32_t cp = *n;
    // A trailing surrogate with no leading one before it has no meaning alone.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error_at_last(msg::kLoneSurrogate);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A leading surrogate must be followed by an escaped trailing one.
        for (char want : {'\\', 'u'}) {
            if (at_end()) return error_at_last(msg::kEofString);
            if (text_[pos_++] != want) return error_at_last(msg::kEndOfHexEscape);
        }
        auto n2 = decode_hex4();
        if (!n2.ok()) return std::move(n2).error();
        if (*n2 < 0xDC00 || *n2 > 0xDFFF) return error_at_last(msg::kLoneSurrogate);
        cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
    }
    append_utf8(out, cp);
    return {};
}

// Called with the opening quote already consumed; on success the closing quote is consumed too.
ReadResult<std::string> Reader::parse_string() {
    std::string out;
    bool non_ascii = false;
    for (;;) {
        const std::size_t start = pos_;
        while (!at_end()) {
            const auto c = static_cast<unsigned char>(cur());
            if (c == '"' || c == '\\' || c < 0x20) break;
            // The flag stays set for the rest of the string, so plain ASCII text skips the UTF-8
            // check altogether.
            non_ascii |= c >= 0x80;
            ++pos_;
        }
        // Plain characters are copied as one run up to the next quote, escape, control character
        // or end of text.
        out.append(text_, start, pos_ - start);
        if (at_end()) return error_at_last(msg::kEofString);
        const char c = cur();
        // The quote is consumed before the UTF-8 check, so a bad byte anywhere in the string is
        // reported at the closing quote.
        if (c == '"') {
            ++pos_;
            // Escapes always decode to valid UTF-8; only raw bytes need a check.
            if (non_ascii && !text::valid_utf8(out)) return error_at_last(msg::kInvalidCodePoint);
            return out;
        }
        if (c == '\\') {
            ++pos_;
            if (auto s = parse_escape(out); !s.ok()) return std::move(s).error();
            continue;
        }
        return error_at_peek(msg::kControlCharacter);
    }
}

// Steps to the next array element and leaves the cursor on it, or answers false with the closing
// bracket still unread. The caller passes the same flag, initially true, for the whole array.
ReadResult<bool> Reader::has_next(bool& first) {
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofList);
    if (*c == ']') return false;
    // No comma is looked for before the first element, so for "[,1]" the comma is left for the
    // value reader to refuse.
    if (first) {
        first = false;
        return true;
    }
    if (*c != ',') return error_at_peek(msg::kExpectedListCommaOrEnd);
    eat();
    auto next = peek_ws();
    if (!next) return error_at_peek(msg::kEofValue);
    // "[1,]" gets its own message here, before a value reader could stumble on the bracket.
    if (*next == ']') return error_at_peek(msg::kTrailingComma);
    return true;
}

// The object counterpart of has_next. On true the key is decoded and the cursor stands right after
// its closing quote, so colon() has to come next. The key is overwritten only on success.
ReadResult<bool> Reader::next_key(bool& first, std::string& key) {
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofObject);
    if (*c == '}') return false;
    std::optional<char> start;
    // In "{,": the flag is still set, so the comma is taken as the start of a key and refused as
    // not being a string.
    if (*c == ',' && !first) {
        eat();
        start = peek_ws();
    } else if (first) {
        first = false;
        start = c;
    } else {
        return error_at_peek(msg::kExpectedObjectCommaOrEnd);
    }
    if (!start) return error_at_peek(msg::kEofValue);
    if (*start == '}') return error_at_peek(msg::kTrailingComma);
    if (*start != '"') return error_at_peek(msg::kKeyMustBeString);
    eat();
    auto s = parse_string();
    if (!s.ok()) return std::move(s).error();
    key = std::move(*s);
    return true;
}

ReadStatus Reader::colon() {
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofObject);
    if (*c != ':') return error_at_peek(msg::kExpectedColon);
    eat();
    return {};
}

// Closes a container whose body may have stopped before the end. If two elements of [1,2,3] were
// read, the comma is consumed and the error "trailing characters" points at the 3.
ReadStatus Reader::end_container(char close) {
    auto c = peek_ws();
    if (!c) return error_at_peek(close == ']' ? msg::kEofList : msg::kEofObject);
    if (*c == close) {
        eat();
        return {};
    }
    if (*c == ',') {
        // After a comma in an object there is no look at what follows: the comma itself is
        // reported as trailing.
        if (close == '}') return error_at_peek(msg::kTrailingComma);
        eat();
        auto next = peek_ws();
        if (next && *next == ']') return error_at_peek(msg::kTrailingComma);
    }
    return error_at_peek(msg::kTrailingCharacters);
}

// Builds the error for a value of the wrong type, with the cursor on its first character. Arrays
// and objects are named by their bracket alone and not read.
ReadError Reader::invalid_type_here(std::string_view expected) {
    if (at_end()) return error_at_peek(msg::kExpectedValue);
    std::string found;
    if (cur() == '[') {
        found = msg::kSequenceFound;
    } else if (cur() == '{') {
        found = msg::kMapFound;
    } else {
        // A scalar is read whole so it can be described with its value. If it is malformed, as in
        // "tru", its own syntax error takes the place of the type error.
        auto scalar = read_content();
        if (!scalar.ok()) return std::move(scalar).error();
        found = describe(*scalar);
    }
    return place(msg::invalid_type(found, expected));
}

ReadResult<Content> Reader::read_content() {
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofValue);
    switch (*c) {
        case 'n':
            if (auto s = parse_literal(); !s.ok()) return std::move(s).error();
            return Content{};
        case 't':
        case 'f':
            if (auto s = parse_literal(); !s.ok()) return std::move(s).error();
            // c is a copy of the peeked character, so it still tells true from false after the
            // literal has been consumed.
            return Content{*c == 't'};
        case '"': {
            eat();
            auto s = parse_string();
            if (!s.ok()) return std::move(s).error();
            return Content{std::move(*s)};
        }
        case '[': {
            Seq seq;
            // The bracket has already been seen, so only the array body can be needed and the
            // object body is null. The object case below does the reverse.
            auto st = container(
                "",
                [&]() -> ReadStatus {
                    bool first = true;
                    for (;;) {
                        auto more = has_next(first);
                        if (!more.ok()) return std::move(more).error();
                        if (!*more) return {};
                        auto v = read_content();
                        if (!v.ok()) return std::move(v).error();
                        seq.push_back(std::move(*v));
                    }
                },
                nullptr);
            if (!st.ok()) return std::move(st).error();
            return Content{std::move(seq)};
        }
        case '{': {
            Map map;
            auto st = container(
                "", nullptr, [&]() -> ReadStatus {
                    bool first = true;
                    std::string key;
                    for (;;) {
                        auto more = next_key(first, key);
                        if (!more.ok()) return std::move(more).error();
                        if (!*more) return {};
                        if (auto s = colon(); !s.ok()) return s;
                        auto v = read_content();
                        if (!v.ok()) return std::move(v).error();
                        // Repeated keys are kept, because refusing them is left to whoever reads
                        // the buffered object. The key is moved from here, and next_key assigns it
                        // afresh before it is used again.
                        map.push_back(Member{std::move(key), std::move(*v)});
                    }
                });
            if (!st.ok()) return std::move(st).error();
            return Content{std::move(map)};
        }
        default:
            if (*c != '-' && !is_digit(*c)) return error_at_peek(msg::kExpectedValue);
            return parse_number();
    }
}

// Accepts escapes as parse_string does but builds no text, so UTF-8 validity is not checked
// either.
ReadStatus Reader::ignore_string() {
    for (;;) {
        while (!at_end()) {
            const auto c = static_cast<unsigned char>(cur());
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (at_end()) return error_at_last(msg::kEofString);
        const char c = cur();
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c != '\\') return error_at_peek(msg::kControlCharacter);
        ++pos_;
        if (at_end()) return error_at_last(msg::kEofString);
        switch (text_[pos_++]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                break;
            case 'u': {
                // Any four hex digits will do here; pairing is not checked.
                auto n = decode_hex4();
                if (!n.ok()) return std::move(n).error();
                break;
            }
            default: return error_at_last(msg::kInvalidEscape);
        }
    }
}

ReadStatus Reader::skip_value() {
    // An explicit stack of the open containers ('[' or '{') instead of
    // recursion: a skipped value may nest to any depth.
    std::vector<char> open;
    // The container that directly holds the value about to be read; those further out are on the
    // stack. In {"a":[1]} the 1 is read with '[' here and '{' on the stack.
    std::optional<char> enclosing;
    for (;;) {
        auto c = peek_ws();
        if (!c) return error_at_peek(msg::kEofValue);
        std::optional<char> frame;
        switch (*c) {
            case 'n':
            case 't':
            case 'f':
                if (auto s = parse_literal(); !s.ok()) return s;
                break;
            case '"':
                eat();
                if (auto s = ignore_string(); !s.ok()) return s;
                break;
            case '[':
            case '{':
                // The new container becomes the innermost one through frame, so the one that was
                // innermost moves onto the stack.
                if (enclosing) open.push_back(*enclosing);
                enclosing.reset();
                eat();
                frame = *c;
                break;
            default:
                if (*c != '-' && !is_digit(*c)) return error_at_peek(msg::kExpectedValue);
                // Only the grammar counts here: 1e999 is skipped without complaint although
                // reading it fails as out of range. A number cut off by the end of the text is
                // reported as invalid.
                if (auto n = scan_number(msg::kInvalidNumber); !n.ok())
                    return std::move(n).error();
        }

        bool accept_comma;
        char current;
        if (frame) {
            // Nothing has been read in a container just opened, so it may close at once but may
            // not start with a comma.
            accept_comma = false;
            current = *frame;
        } else if (enclosing) {
            accept_comma = true;
            current = *enclosing;
            enclosing.reset();
        } else if (!open.empty()) {
            accept_comma = true;
            current = open.back();
            open.pop_back();
        } else {
            // A scalar with no container around it was the whole value.
            return {};
        }

        // Close every container that ends here, then stand before the next
        // element or member.
        for (;;) {
            auto n = peek_ws();
            if (n && *n == ',' && accept_comma) {
                // What follows the comma is not examined here, so "[1,]" is refused on the next
                // round as an expected value.
                eat();
                break;
            }
            const bool closes =
                n && ((*n == ']' && current == '[') || (*n == '}' && current == '{'));
            if (!closes) {
                if (!n) return error_at_peek(current == '[' ? msg::kEofList : msg::kEofObject);
                if (accept_comma)
                    return error_at_peek(current == '[' ? msg::kExpectedListCommaOrEnd
                                                        : msg::kExpectedObjectCommaOrEnd);
                // The container was just opened and does not close at once, so its first element
                // or key follows.
                break;
            }
            eat();
            if (open.empty()) return {};
            // The closed container was itself a value in its parent, which may now go on with a
            // comma or close in turn. The loop thus handles runs such as "]}]".
            current = open.back();
            open.pop_back();
            accept_comma = true;
        }

        // In an object the key and its colon are consumed here, so each round of the outer loop
        // starts at a value.
        if (current == '{') {
            auto k = peek_ws();
            if (!k) return error_at_peek(msg::kEofObject);
            if (*k != '"') return error_at_peek(msg::kKeyMustBeString);
            eat();
            if (auto s = ignore_string(); !s.ok()) return s;
            auto col = peek_ws();
            if (!col) return error_at_peek(msg::kEofObject);
            if (*col != ':') return error_at_peek(msg::kExpectedColon);
            eat();
        }
        enclosing = current;
    }
}

ReadResult<double> Reader::read_f64() {
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofValue);
    if (*c != '-' && !is_digit(*c)) return invalid_type_here(msg::kF64);
    auto n = parse_number();
    if (!n.ok()) return std::move(n).error();
    // Integers are accepted too and become the nearest double, so those beyond 2^53 may be
    // rounded.
    return n->number();
}

ReadResult<bool> Reader::read_bool() {
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofValue);
    if (*c != 't' && *c != 'f') return invalid_type_here(msg::kBoolean);
    if (auto s = parse_literal(); !s.ok()) return std::move(s).error();
    return *c == 't';
}

ReadResult<bool> Reader::take_null() {
    auto c = peek_ws();
    // At the end of the text the answer is simply false, which leaves the error to the reader
    // called next. Once an n is seen the choice is made: "nope" fails instead of returning false.
    if (!c || *c != 'n') return false;
    if (auto s = parse_literal(); !s.ok()) return std::move(s).error();
    return true;
}

ReadResult<std::size_t> Reader::read_word(const WordTable& table) {
    auto lookup = [&](std::string_view s) -> ReadResult<std::size_t> {
        if (auto i = table.find(s)) return *i;
        return msg::unknown_variant(s, table.listed);
    };
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofValue);
    if (*c == '"') return read_identifier(lookup);
    // A number, array or other value is refused as a syntax error, whereas the buffered read_word
    // reports a type error.
    if (*c != '{') return error_at_peek(msg::kExpectedValue);

    // The one-key object form: {"word": null}.
    if (auto s = enter(); !s.ok()) return std::move(s).error();
    auto index = read_identifier(lookup);
    if (!index.ok()) return index;
    if (auto s = colon(); !s.ok()) return std::move(s).error();
    auto v = peek_ws();
    if (!v) return error_at_peek(msg::kEofValue);
    // Only null is taken here; {"a": {}} is refused, though the buffered form accepts it.
    if (*v != 'n') return invalid_type_here(msg::kUnit);
    if (auto s = parse_literal(); !s.ok()) return std::move(s).error();
    // Gives back the level spent by enter(); the closing brace is still to be checked and
    // consumed.
    leave();
    auto close = peek_ws();
    if (!close) return error_at_peek(msg::kEofObject);
    // A second member fails here at its comma, so the object holds exactly one key.
    if (*close != '}') return error_at_peek(msg::kExpectedValue);
    eat();
    return index;
}

}  // namespace vorns_core::json
