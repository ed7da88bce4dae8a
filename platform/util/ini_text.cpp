/*
 * Keeps INI text as one owned copy plus a table of lines that hold offsets into it, and lays edits
 * over that table. parse fills the table, find and set search it from the top, and serialize
 * replays the original bytes with the edits put in. A changed line holds an index into changes_,
 * while sections the text lacks gather in appended_. text_ stays as parsed, so an edit shifts no
 * offsets.
 */
#include "ini_text.h"

#include <cstring>
#include <limits>

namespace orvo::ini {

namespace {

// '\r' counts as a blank, so a carriage return that is not part of a line end is trimmed from
// names and values.
constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Only A to Z change, whatever the locale; the bytes of UTF-8 characters pass through as they are.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view unquote(std::string_view v)
{
    // The size check keeps a lone quote, which is both front and back, from being taken as a pair.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.substr(1, v.size() - 2);
    return v;
}

enum class Kind { Blank, Comment, Header, KeyValue, Other };

// The first character that is not blank decides before any '=' is looked for: "; a=1" is a
// comment, and "[a=1" without a closing bracket is Other. Text after the bracket is not checked,
// so "[A] b=1" is a header.
Kind classify(std::string_view text)
{
    const std::string_view t = trim(text);
    if (t.empty())
        return Kind::Blank;
    if (t.front() == ';' || t.front() == '#')
        return Kind::Comment;
    if (t.front() == '[')
        return t.find(']') != std::string_view::npos ? Kind::Header : Kind::Other;
    // A key needs a name: " = 5" has only blanks before the '=' and falls to Other.
    const size_t eq = text.find('=');
    return eq != std::string_view::npos && !trim(text.substr(0, eq)).empty() ? Kind::KeyValue
                                                                             : Kind::Other;
}

const char *endingText(uint8_t ending)
{
    return ending == 2 ? "\r\n" : ending == 1 ? "\n" : "";
}

} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

Document Document::parse(std::string_view data)
{
    Document doc;
    // The mark must go before lines are classified, or a header on the first line would not start
    // with '['. serialize puts it back.
    if (data.substr(0, kBom.size()) == kBom) {
        doc.bom_ = true;
        data.remove_prefix(kBom.size());
    }
    // Offsets are 32-bit; settings files are capped far below that.
    if (data.size() >= std::numeric_limits<uint32_t>::max()) {
        doc.foreignLine_ = 1;
        return doc;
    }
    doc.text_ = std::string(data);
    const std::string_view all = doc.text_;

    // Two passes, counting then filling, so the line table is allocated once
    // at its exact size.
    for (const bool fill : {false, true}) {
        // Both passes start from the same state, so they merge the same runs and the count matches
        // what is pushed.
        size_t count = 0, number = 0, at = 0;
        bool endingSeen = false, inSection = false, lastInRun = false;
        while (at < all.size()) {
            const size_t nl = all.find('\n', at);
            Line line;
            line.start = static_cast<uint32_t>(at);
            size_t end = nl == std::string_view::npos ? all.size() : nl;
            if (nl != std::string_view::npos) {
                line.ending = 1;
                // "end > at" keeps an empty line from looking at a byte before its own start.
                if (end > at && all[end - 1] == '\r') {
                    --end;
                    line.ending = 2;
                }
            }
            line.length = static_cast<uint32_t>(end - at);
            at = nl == std::string_view::npos ? all.size() : nl + 1;
            ++number;

            const std::string_view text = all.substr(line.start, line.length);
            const Kind kind = classify(text);
            // A key above the first header is foreign yet still stored as KeyValue, so find and
            // set track inSection to pass over it. A NUL makes even a comment foreign.
            const bool foreign = kind == Kind::Other || (kind == Kind::KeyValue && !inSection) ||
                                 text.find('\0') != std::string_view::npos;
            // number counts every line of the text, also those merged into runs, so it matches
            // what an editor shows.
            if (fill && foreign && doc.foreignLine_ == 0)
                doc.foreignLine_ = number;
            if (kind == Kind::Header)
                inSection = true;
            if (fill && !endingSeen && line.ending != 0) {
                doc.newline_ = endingText(line.ending);
                endingSeen = true;
            }

            const bool run = kind == Kind::Blank || kind == Kind::Comment || kind == Kind::Other;
            line.kind = kind == Kind::Header     ? Line::Header
                        : kind == Kind::KeyValue ? Line::KeyValue
                        : kind == Kind::Blank    ? Line::Blank
                                                 : Line::Comment;
            if (run && lastInRun) {
                if (fill) {
                    Line &prev = doc.lines_.back();
                    // The run grows over the line ends inside it. For "; a\r\n; b\n" the second
                    // line starts at 5 with length 3, so the run becomes 8 bytes long with ending
                    // 1.
                    prev.length = line.start + line.length - prev.start;
                    prev.ending = line.ending;
                    prev.kind = line.kind;
                }
                continue;
            }
            lastInRun = run;
            ++count;
            if (fill)
                doc.lines_.push_back(line);
        }
        if (!fill)
            doc.lines_.reserve(count);
    }
    return doc;
}

std::string_view Document::textOf(const Line &line) const
{
    return std::string_view(text_).substr(line.start, line.length);
}

// Valid for header and key lines only; classify has made sure that the ']' or '=' is there. "[ Log
// ] x" gives "Log".
std::string_view Document::nameOf(const Line &line) const
{
    const std::string_view text = textOf(line);
    if (line.kind == Line::Header) {
        const std::string_view t = trim(text);
        return trim(t.substr(1, t.find(']') - 1));
    }
    return trim(text.substr(0, text.find('=')));
}

// An empty value starts after the blanks that follow '=', as a written one
// does, so a save keeps "key = " as it was.
size_t Document::valueStart(const Line &line) const
{
    const std::string_view text = textOf(line);
    const size_t value = text.find_first_not_of(kBlanks, text.find('=') + 1);
    // The size, unlike npos, is a valid start for substr: "key = " gives 6 and an empty value.
    return value == std::string_view::npos ? text.size() : value;
}

// Lines hold an index because changes_ may move its elements as it grows. For the same reason the
// returned reference is good only until the next change is added.
Document::Change &Document::changeOf(Line &line)
{
    if (line.change < 0) {
        line.change = static_cast<int32_t>(changes_.size());
        changes_.emplace_back();
    }
    return changes_[static_cast<size_t>(line.change)];
}

std::optional<std::string_view> Document::find(std::string_view section,
                                                std::string_view key) const
{
    std::string_view current;
    // current starts empty, so without this flag a key above the first header would match an empty
    // section name.
    bool inSection = false;
    for (const Line &line : lines_) {
        if (line.kind == Line::Header) {
            current = nameOf(line);
            inSection = true;
        } else if (line.kind == Line::KeyValue && inSection && equalsIgnoreCase(current, section) &&
                   equalsIgnoreCase(nameOf(line), key)) {
            // A replaced value gets the same trimming and unquoting as one from the text. Trimming
            // comes first, so blanks inside the quotes survive.
            if (line.change >= 0 && changes_[static_cast<size_t>(line.change)].value)
                return unquote(trim(*changes_[static_cast<size_t>(line.change)].value));
            return unquote(trim(textOf(line).substr(valueStart(line))));
        }
    }
    return std::nullopt;
}

Document::Entry *Document::findAdded(std::string_view section, std::string_view key)
{
    std::string_view current;
    for (const Line &line : lines_) {
        // The name is updated before the change is looked at, since a header line can itself carry
        // added keys.
        if (line.kind == Line::Header)
            current = nameOf(line);
        if (line.change < 0 || !equalsIgnoreCase(current, section))
            continue;
        for (Entry &e : changes_[static_cast<size_t>(line.change)].added)
            if (equalsIgnoreCase(e.key, key))
                return &e;
    }
    for (NewSection &s : appended_) {
        if (!equalsIgnoreCase(s.name, section))
            continue;
        for (Entry &e : s.entries)
            if (equalsIgnoreCase(e.key, key))
                return &e;
    }
    return nullptr;
}

void Document::set(std::string_view section, std::string_view key, std::string_view value)
{
    std::string_view current;
    bool inSection = false;
    // Only the first match is replaced; later duplicates stay as written, and find does not reach
    // them either.
    for (Line &line : lines_) {
        if (line.kind == Line::Header) {
            current = nameOf(line);
            inSection = true;
        } else if (line.kind == Line::KeyValue && inSection && equalsIgnoreCase(current, section) &&
                   equalsIgnoreCase(nameOf(line), key)) {
            changeOf(line).value = std::string(value);
            return;
        }
    }
    // Without this step, setting a new key twice would write it twice.
    if (Entry *e = findAdded(section, key)) {
        e->value = std::string(value);
        return;
    }
    Entry entry{std::string(key), std::string(value)};

    // New keys go after the last key of the section's first block, so that
    // comments and blank lines that close the block stay below them.
    Line *anchor = nullptr;
    // In "[A]", "x=1", "; note", "[B]" the anchor moves from the header to "x=1" and the loop
    // stops at "[B]", so the key lands above the note. A section without keys keeps its header as
    // anchor.
    for (Line &line : lines_) {
        if (anchor && line.kind == Line::Header)
            break;
        if (!anchor && line.kind == Line::Header && equalsIgnoreCase(nameOf(line), section))
            anchor = &line;
        else if (anchor && line.kind == Line::KeyValue)
            anchor = &line;
    }
    if (anchor) {
        changeOf(*anchor).added.push_back(std::move(entry));
        return;
    }
    for (NewSection &s : appended_) {
        if (equalsIgnoreCase(s.name, section)) {
            s.entries.push_back(std::move(entry));
            return;
        }
    }
    appended_.push_back({std::string(section), {std::move(entry)}});
}

std::string Document::serialize() const
{
    std::string out;
    out.reserve(text_.size() + kBom.size());
    if (bom_)
        out += kBom;
    for (const Line &line : lines_) {
        const std::string_view text = textOf(line);
        const Change *change =
            line.change >= 0 ? &changes_[static_cast<size_t>(line.change)] : nullptr;
        if (change && change->value) {
            // The name, the '=' and the blanks around it stay as written. All that follows is the
            // value, so setting 7 on "key = 5 ; note" gives "key = 7".
            out += text.substr(0, valueStart(line));
            out += *change->value;
        } else {
            out += text;
        }
        out += endingText(line.ending);
        if (!change || change->added.empty())
            continue;
        // A last line without a line end needs one first, or the added key would run on from it.
        if (line.ending == 0)
            out += newline_;
        for (const Entry &e : change->added) {
            out += e.key;
            out += '=';
            out += e.value;
            out += newline_;
        }
    }
    // A blank line sets each new section apart from what comes before it.
    bool afterBlank = lines_.empty() || lines_.back().kind == Line::Blank;
    for (const NewSection &s : appended_) {
        // Each parsed line has at least one byte, so out is not empty when back() is read.
        if (!lines_.empty() && out.back() != '\n')
            out += newline_;
        if (!afterBlank)
            out += newline_;
        // Only the first new section can find a blank line already there; each later one gets its
        // own.
        afterBlank = false;
        out += '[';
        out += s.name;
        out += ']';
        out += newline_;
        for (const Entry &e : s.entries) {
            out += e.key;
            out += '=';
            out += e.value;
            out += newline_;
        }
    }
    return out;
}

} // namespace orvo::ini
