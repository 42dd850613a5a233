// The word list of an enumerated value of the documents: its words in index
// order, any second spellings, and the list that unknown-word messages show.
// Words match byte for byte; nothing is trimmed or case-folded.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vorns_core::json {

struct Alias {
    std::string_view word;
    std::size_t index;
};

struct WordTable {
    std::span<const std::string_view> words;  // index order; written forms
    std::span<const Alias> aliases = {};      // read only, never written
    std::span<const std::string_view> listed;  // what "expected ..." names

    std::optional<std::size_t> find(std::string_view text) const {
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words[i] == text) return i;
        for (const Alias& a : aliases)
            if (a.word == text) return a.index;
        return std::nullopt;
    }
};

}  // namespace vorns_core::json
