// The text of an INI file as a list of lines, so that a save can change our
// values while keeping everything else the user wrote, byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::ini {

class Document {
public:
    // Accepts any bytes: a UTF-8 byte-order mark, LF or CRLF line ends,
    // `[Section]` headers, `key = value` lines, `;` and `#` comments. Lines
    // that are none of these are kept but mean nothing.
    static Document parse(std::string_view data);

    // The value of the first `key` under a `[section]` of that name (both
    // compared ignoring ASCII case), blanks around it removed and one pair
    // of enclosing double quotes taken off.
    std::optional<std::string_view> find(std::string_view section, std::string_view key) const;

    // Replaces the value of that first occurrence in place, or adds the key
    // at the end of the section's first block, or appends the section.
    // `value` is written as given; the caller keeps it on one line.
    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string serialize() const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Line {
        enum Kind { Blank, Comment, Header, KeyValue, Other };
        std::string text;   // without its line end
        std::string ending; // "\n", "\r\n", or "" for a last line without one
        Kind kind = Other;
        std::string name;   // section name of a header, key of a key-value line
        size_t valueStart = 0;
        int header = -1;    // index of the header this line falls under
        std::vector<Entry> added;
    };
    struct NewSection {
        std::string name;
        std::vector<Entry> entries;
    };

    Entry *findAdded(std::string_view section, std::string_view key);

    bool bom_ = false;
    std::string newline_ = "\n";
    std::vector<Line> lines_;
    std::vector<NewSection> appended_;
};

// ASCII case-insensitive equality, as section and key names are compared.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

} // namespace orvo::ini
