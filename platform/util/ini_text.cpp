#include "ini_text.h"

namespace orvo::ini {

namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view unquote(std::string_view v)
{
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        return v.substr(1, v.size() - 2);
    return v;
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
    if (data.substr(0, kBom.size()) == kBom) {
        doc.bom_ = true;
        data.remove_prefix(kBom.size());
    }
    bool endingSeen = false;
    int header = -1;
    while (!data.empty()) {
        Line line;
        const size_t nl = data.find('\n');
        std::string_view text = data.substr(0, nl);
        if (nl == std::string_view::npos) {
            data = {};
        } else {
            data.remove_prefix(nl + 1);
            line.ending = "\n";
            if (!text.empty() && text.back() == '\r') {
                text.remove_suffix(1);
                line.ending = "\r\n";
            }
            if (!endingSeen)
                doc.newline_ = line.ending;
            endingSeen = true;
        }
        line.text = std::string(text);

        const std::string_view t = trim(text);
        if (t.empty()) {
            line.kind = Line::Blank;
        } else if (t.front() == ';' || t.front() == '#') {
            line.kind = Line::Comment;
        } else if (t.front() == '[') {
            const size_t close = t.find(']');
            if (close != std::string_view::npos) {
                line.kind = Line::Header;
                line.name = std::string(trim(t.substr(1, close - 1)));
                header = static_cast<int>(doc.lines_.size());
            }
        } else if (const size_t eq = text.find('='); eq != std::string_view::npos) {
            const std::string_view key = trim(text.substr(0, eq));
            if (!key.empty()) {
                line.kind = Line::KeyValue;
                line.name = std::string(key);
                // An empty value starts after the blanks that follow '=', as a
                // written one does, so a save keeps "key = " as it was.
                const size_t value = text.find_first_not_of(kBlanks, eq + 1);
                line.valueStart = value == std::string_view::npos ? text.size() : value;
            }
        }
        line.header = header;
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::optional<std::string_view> Document::find(std::string_view section,
                                                std::string_view key) const
{
    for (const Line &line : lines_) {
        if (line.kind != Line::KeyValue || line.header < 0)
            continue;
        if (equalsIgnoreCase(line.name, key) && equalsIgnoreCase(lines_[line.header].name, section))
            return unquote(trim(std::string_view(line.text).substr(line.valueStart)));
    }
    return std::nullopt;
}

Document::Entry *Document::findAdded(std::string_view section, std::string_view key)
{
    for (Line &line : lines_) {
        if (line.added.empty() || !equalsIgnoreCase(lines_[line.header].name, section))
            continue;
        for (Entry &e : line.added)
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
    for (Line &line : lines_) {
        if (line.kind != Line::KeyValue || line.header < 0)
            continue;
        if (equalsIgnoreCase(line.name, key) && equalsIgnoreCase(lines_[line.header].name, section)) {
            line.text.resize(line.valueStart);
            line.text += value;
            return;
        }
    }
    if (Entry *e = findAdded(section, key)) {
        e->value = std::string(value);
        return;
    }
    Entry entry{std::string(key), std::string(value)};

    // New keys go after the last key of the section's first block, so that
    // comments and blank lines that close the block stay below them.
    int anchor = -1;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Header && equalsIgnoreCase(lines_[i].name, section)) {
            anchor = static_cast<int>(i);
            for (size_t j = i + 1; j < lines_.size() && lines_[j].kind != Line::Header; ++j)
                if (lines_[j].kind == Line::KeyValue)
                    anchor = static_cast<int>(j);
            break;
        }
    }
    if (anchor >= 0) {
        lines_[anchor].added.push_back(std::move(entry));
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
    if (bom_)
        out += kBom;
    for (const Line &line : lines_) {
        out += line.text;
        out += line.ending;
        if (!line.added.empty() && line.ending.empty())
            out += newline_;
        for (const Entry &e : line.added) {
            out += e.key;
            out += '=';
            out += e.value;
            out += newline_;
        }
    }
    // A blank line sets each new section apart from what comes before it.
    bool afterBlank = lines_.empty() || lines_.back().kind == Line::Blank;
    for (const NewSection &s : appended_) {
        if (!lines_.empty() && out.back() != '\n')
            out += newline_;
        if (!afterBlank)
            out += newline_;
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
