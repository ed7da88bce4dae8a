// The text of an INI file as a list of lines, so that a save can change our
// values while keeping everything else the user wrote, byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::ini {

class Document {
public:
    // Accepts any bytes: a UTF-8 byte-order mark, LF or CRLF line ends,
    // `[Section]` headers, `key = value` lines, `;` and `#` comments. Lines
    // that are none of these are kept but mean nothing. Memory stays within
    // a small multiple of the text's size: a line that is no header and no
    // key costs nothing beyond its bytes.
    static Document parse(std::string_view data);

    // Whether the text is settings and nothing else: no NUL byte, and every
    // line blank, a comment, a header, or a key under a header. Otherwise
    // `foreignLine()` is the first line (from 1) that is not.
    bool isSettings() const { return foreignLine_ == 0; }
    size_t foreignLine() const { return foreignLine_; }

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
    // One header or key line, or a run of lines that mean nothing (blanks,
    // comments, others) kept whole with their line ends.
    struct Line {
        enum Kind : uint8_t { Blank, Comment, Header, KeyValue };
        uint32_t start = 0;  // in text_
        uint32_t length = 0; // without the line end, but a run's last one
        Kind kind = Blank;   // of a run: Blank when its last line is blank
        uint8_t ending = 0;  // 0 none, 1 "\n", 2 "\r\n"
        int32_t change = -1; // in changes_, once a save touched this line
    };
    struct Change {
        std::optional<std::string> value; // replaces a key line's value
        std::vector<Entry> added;         // keys added after this line
    };
    struct NewSection {
        std::string name;
        std::vector<Entry> entries;
    };

    std::string_view textOf(const Line &line) const;
    std::string_view nameOf(const Line &line) const;
    size_t valueStart(const Line &line) const;
    Change &changeOf(Line &line);
    Entry *findAdded(std::string_view section, std::string_view key);

    bool bom_ = false;
    std::string newline_ = "\n";
    std::string text_;
    std::vector<Line> lines_;
    std::vector<Change> changes_;
    std::vector<NewSection> appended_;
    size_t foreignLine_ = 0;
};

// ASCII case-insensitive equality, as section and key names are compared.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

} // namespace orvo::ini
