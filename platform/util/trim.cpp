/*
 * Trims white space from both ends of a C string in place.
 */
#include <cstring>

#include "orvo_manips.h"

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

char *Zet_Trim(char *text)
{
    if (!text)
        return text;
    size_t len = std::strlen(text);
    while (len > 0 && isSpace(text[len - 1]))
        --len;
    size_t start = 0;
    while (start < len && isSpace(text[start]))
        ++start;
    // The two ranges can overlap, which memmove allows; a text of blanks moves nothing and becomes
    // empty.
    std::memmove(text, text + start, len - start);
    text[len - start] = '\0';
    return text;
}
