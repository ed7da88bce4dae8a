// Text boxes: the model keeps the lines; the view shows them.
#include "engine_state.h"
#include "panel_views.h"

#include <iterator>

using namespace orvo::engine;
using orvo::uir::Kind;

namespace {

// The text box a call names, given the call's text or result pointer; null
// with `err` set when there is none or the pointer is null.
ControlModel *textBox(int panel, int control, const void *argument, int *err)
{
    // findControl has already set err when it returns null. The argument is only tested for null,
    // never read through.
    ControlModel *c = findControl(panel, control, err);
    if (c && (c->kind() != Kind::TextBox || !argument)) {
        *err = ENGINE_ERR_BAD_TYPE;
        return nullptr;
    }
    return c;
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    // "a\nb" gives "a" and "b"; "a\n" gives "a" and an empty line. The part after the last '\n' is
    // always added, so even an empty text gives one line.
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

void showLines(ControlModel &c)
{
    if (PanelViews *v = engine().views)
        v->showValue(c);
}

} // namespace

namespace orvo::engine {

void setTextBoxText(ControlModel &c, const std::string &text)
{
    c.lines.clear();
    // Empty text means no lines at all, where splitLines would give one empty line.
    if (!text.empty())
        c.lines = splitLines(text);
}

std::string textBoxText(const ControlModel &c)
{
    std::string text;
    for (const std::string &line : c.lines) {
        // Compares addresses, not contents, so a later line with the same text as the first still
        // gets its '\n'.
        if (&line != &c.lines.front())
            text += '\n';
        text += line;
    }
    return text;
}

} // namespace orvo::engine

int InsertTextBoxLine(int panel, int control, int index, const char *text)
{
    int err = 0;
    ControlModel *c = textBox(panel, control, text, &err);
    if (!c)
        return err;
    // Signed, because comparing index -1 with the unsigned size() would turn it into a huge
    // number.
    const auto count = static_cast<long long>(c->lines.size());
    if (index < -1 || index > count)
        return ENGINE_ERR_INDEX;
    // One call may add several lines: "x\ny" at index 1 of a, b gives a, x, y, b. An empty text
    // adds one blank line.
    std::vector<std::string> added = splitLines(text);
    auto at = index == -1 ? c->lines.end() : c->lines.begin() + index;
    c->lines.insert(at, std::make_move_iterator(added.begin()),
                    std::make_move_iterator(added.end()));
    showLines(*c);
    return 0;
}

int DeleteTextBoxLines(int panel, int control, int index, int count)
{
    int err = 0;
    // This call has no pointer of its own to check, so the address of index serves to pass the
    // null test.
    ControlModel *c = textBox(panel, control, &index, &err);
    if (!c)
        return err;
    // The sum below is made in long long so that index + count can't overflow: with 5 lines, index
    // 3 and count 3 make 6 and are refused. An index equal to the size passes with count 0 or -1
    // and erases nothing.
    const auto lines = static_cast<long long>(c->lines.size());
    if (index < 0 || index > lines || count < -1 ||
        (count != -1 && static_cast<long long>(index) + count > lines))
        return ENGINE_ERR_INDEX;
    auto first = c->lines.begin() + index;
    c->lines.erase(first, count == -1 ? c->lines.end() : first + count);
    showLines(*c);
    return 0;
}

int GetNumTextBoxLines(int panel, int control, int *count)
{
    int err = 0;
    ControlModel *c = textBox(panel, control, count, &err);
    if (!c)
        return err;
    *count = static_cast<int>(c->lines.size());
    return 0;
}

int ResetTextBox(int panel, int control, const char *text)
{
    int err = 0;
    ControlModel *c = textBox(panel, control, text, &err);
    if (!c)
        return err;
    setTextBoxText(*c, text);
    showLines(*c);
    return 0;
}
