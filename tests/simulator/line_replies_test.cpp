// Gathering received bytes into lines: where a line ends, when it is
// handled, and what is dropped. Each ":PRESS" line sets the pressure, so the
// pressure after each piece shows which lines were handled.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "line_replies.h"
#include "panels_fixture.h"
#include "signal_generator.h"
#include "timing_model.h"

namespace {

struct Case {
    const char *name;
    std::vector<std::string> pieces; // as successive reads deliver them
    std::vector<double> press;       // the pressure after each piece
};

const std::string padded7 = ":PRESS 7" + std::string(LINE_LIMIT - 8, ' ');

const Case cases[] = {
    {"LF ends a line", {":PRESS 1\n"}, {1}},
    {"CR ends a line at once", {":PRESS 1\r", "\n"}, {1, 1}},
    {"CR LF counts once", {":PRESS 1\r\n:PRESS 2\r", "\n:PRESS 3\n"}, {2, 3}},
    {"several lines in one read, in order", {":PRESS 1\n:PRESS 2\r:PRESS 3\n"}, {3}},
    {"a line across reads waits for its end", {":PRE", "SS 4", "\n"}, {0, 0, 4}},
    {"blank lines and LF CR are nothing", {"\n\r\r\n\n\r:PRESS 5\n"}, {5}},
    {"a line at the limit is handled", {padded7 + "\n"}, {7}},
    {"a longer one is dropped and reading goes on",
     {padded7 + " ", "x\n:PRESS 8\n"}, {0, 8}},
};

class LineGathering : public PanelsFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        PanelsFixture::SetUp();
        // A closed port: the replies go nowhere, and the line starts fresh.
        Line_Replies_Watch(&vexaDrv);
        Press = 0;
    }
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char *c = info.param.name; *c; c++)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

} // namespace

TEST_P(LineGathering, HandlesEachCompleteLineAtOnce)
{
    const Case &c = GetParam();
    for (size_t i = 0; i < c.pieces.size(); i++) {
        Line_Replies_Take(&vexaDrv, c.pieces[i].data(), static_cast<int>(c.pieces[i].size()));
        EXPECT_EQ(Press, c.press[i]) << "after piece " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, LineGathering, ::testing::ValuesIn(cases), CaseName);

TEST(TimingModel, ThePanelTextNamesEachPartThatIsOn)
{
    const struct {
        int replies;
        bool wire;
        int latency;
        bool strict;
        const char *text;
    } models[] = {
        {REPLIES_TICK, false, 0, false, "Replies: tick"},
        {REPLIES_TICK, true, 0, false, "Replies: tick, wire"},
        {REPLIES_TICK, false, 16, false, "Replies: tick, latency 16 ms"},
        {REPLIES_TICK, true, 1, false, "Replies: tick, wire, latency 1 ms"},
        {REPLIES_LINE, true, 16, true, "Replies: line, wire, latency 16 ms, strict line"},
    };
    for (const auto &m : models) {
        Configuration c;
        c.replies = m.replies;
        c.wireTiming = m.wire;
        c.latencyTimerMs = m.latency;
        c.strictLine = m.strict;
        char text[128];
        Format_Timing_Model(c, text, sizeof text);
        EXPECT_STREQ(text, m.text);
    }
}
