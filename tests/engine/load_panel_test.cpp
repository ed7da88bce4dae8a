// Loading panels: the resource format's errors and LoadPanel's failures,
// including the ORVO_UIR file that replaces the carried resource.
#include "Orvo_Daskel_uir.h"
#include "orvo_engine.h"
#include "test_environment.h"
#include "uir_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// In a raw string the backslashes reach the parser as they stand, so it has to resolve the escapes
// itself. Ids follow the order in the file from 2, so msg is 2 and ring is 3. The ring's value 20
// is the value of item "y", not a position in the list.
const char kSmall[] = R"(ORVO-UIR 1
# two lines of text with an escape
panel 5 P
  title "Small \"one\""
  size 200 100
control msg text
  label "a\nb\\c"
  rect 1 2 30 40
control ring ring
  item "x" 10
  item "y" 20
  value 20
  rect 50 2 80 20
)";

class OrvoUirFile : public testing::Test {
protected:
    // The variable belongs to the whole process. Left set, it would make later tests load this
    // fixture's file instead of the carried resource.
    void TearDown() override { unsetenv("ORVO_UIR"); }
    void use(const std::string &text)
    {
        // The stream is a temporary, so the file is closed and complete when this statement ends,
        // before the variable points to it. Binary mode and std::string keep every byte as given,
        // zero bytes included.
        std::ofstream(path, std::ios::binary) << text;
        setenv("ORVO_UIR", path.c_str(), 1);
    }
    TempDir dir;
    // Must stay below dir, because members are initialised in the order of their declaration and
    // this one calls dir.file().
    std::string path = dir.file("Orvo_Daskel.uir");
};

} // namespace

TEST(UirFormat, ParsesPanelsControlsEscapesAndIdsFromTwo)
{
    orvo::uir::Resource r;
    std::string error;
    ASSERT_TRUE(orvo::uir::parse(kSmall, &r, &error)) << error;
    ASSERT_EQ(r.panels.size(), 1u);
    const orvo::uir::Panel &p = r.panels[0];
    EXPECT_EQ(p.id, 5);
    EXPECT_EQ(p.title, "Small \"one\"");
    ASSERT_EQ(p.controls.size(), 2u);
    EXPECT_EQ(p.controls[0].id, 2);
    EXPECT_EQ(p.controls[0].label, "a\nb\\c");
    EXPECT_EQ(p.controls[1].id, 3);
    EXPECT_EQ(p.controls[1].items.size(), 2u);
    // The item's value is kept, so 20 is expected here and not the index 1.
    EXPECT_EQ(p.controls[1].number, 20);
}

TEST(UirFormat, RefusesDamagedOrForeignText)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"", "line 1: not a panel resource"},
        {"<?xml version=\"1.0\"?>\n", "line 1: not a panel resource"},
        {"ORVO-UIR 2\npanel 1 P\n", "line 1: not a panel resource"},
        {"ORVO-UIR 1\n", "no panel"},
        {"ORVO-UIR 1\ncontrol a knob\n", "line 2: control before any panel"},
        {"ORVO-UIR 1\npanel 1 P\npanel 1 Q\n", "line 3: panel id 1 used twice"},
        {"ORVO-UIR 1\npanel 1 P\n  title \"open\n", "line 3: unterminated text"},
        {"ORVO-UIR 1\npanel 1 P\n  colour 123456\n", "line 3: unknown panel key colour"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol a dial\n", "line 3: unknown control kind dial"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol a knob\n  range 5 1\n", "line 4: range needs min < max"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol a knob\n  rect 1 2 3\n", "line 4: rect takes 4"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol a led-round\n  color red\n", "line 4: expected a colour"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol a knob\n  value 1x\n", "line 4: expected a number"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol a knob\n", "has no rect"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol a ring\n  rect 1 1 1 1\n", "has no items"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol a timer\ncontrol a timer\n", "named twice"},
        {"ORVO-UIR 1\npanel 1 P\n  callback 9lives\n", "C identifier"},
        // Numbers the engine turns into integers stay where they fit.
        {"ORVO-UIR 1\npanel 1 P\ncontrol t timer\n  interval 1e300\n",
         "line 4: interval must be 0.001 to 2000000 seconds"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol t timer\n  interval 0.0001\n", "interval must be"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol k knob\n  range -1e300 1e300\n",
         "line 4: range must lie within"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol k knob\n  range 0 10\n  increment 1e-300\n"
         "  rect 1 1 1 1\n",
         "k has more than 1e9 increments"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol n numeric\n  type int\n  value 3e9\n  rect 1 1 1 1\n",
         "n has a value beyond an int"},
        {"ORVO-UIR 1\npanel 1 P\ncontrol b led-round\n  shortcut \"Ctrl T\"\n",
         "line 4: shortcut is 1 to 32 printable characters"},
    };
    for (const auto &c : cases) {
        // A fresh resource and error for each case, so nothing carries over from the one before.
        orvo::uir::Resource r;
        std::string error;
        EXPECT_FALSE(orvo::uir::parse(c.text, &r, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }
}

// The carried resource has panels 1 and 2, so 4 and 0 are both unknown ids. A null file name gives
// a different error from a name that is not known.
TEST(LoadPanelErrors, UnknownResourceAndUnknownPanel)
{
    EXPECT_EQ(LoadPanel(0, "Nothing.uir", 1), ENGINE_ERR_RESOURCE);
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", 4), ENGINE_ERR_RESOURCE);
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", 0), ENGINE_ERR_RESOURCE);
    EXPECT_EQ(LoadPanel(0, nullptr, 1), ENGINE_ERR_BAD_PANEL);
}

TEST_F(OrvoUirFile, ReplacesTheCarriedResource)
{
    use(kSmall);
    int p = LoadPanel(0, "Orvo_Daskel.uir", 5);
    ASSERT_GT(p, 0);
    char text[32];
    ASSERT_EQ(GetPanelAttribute(p, ATTR_TITLE, text, sizeof text), 0);
    EXPECT_STREQ(text, "Small \"one\"");
    int v = 0;
    EXPECT_EQ(GetCtrlVal(p, 3, &v), 0);
    EXPECT_EQ(v, 20);
    // The file takes the place of the carried resource and is not merged with it: PANEL is 2, and
    // kSmall holds only panel 5.
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", PANEL), ENGINE_ERR_RESOURCE);
    DiscardPanel(p);
}

TEST_F(OrvoUirFile, MissingOrDamagedFileFailsTheLoad)
{
    // A file that cannot be read is an error. The load must not fall back to the carried resource,
    // which does have PANEL and would hide the wrong path.
    setenv("ORVO_UIR", "/nonexistent/dir/Orvo_Daskel.uir", 1);
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", PANEL), ENGINE_ERR_RESOURCE);
    use("ORVO-UIR 1\npanel 2 PANEL\ncontrol nmCurrent meter\n  rect 1 1 1\n");
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", PANEL), ENGINE_ERR_RESOURCE);
    // The length is given because the text contains zero bytes. Built from the literal alone, the
    // string would end after 8 bytes instead of 11.
    use(std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", PANEL), ENGINE_ERR_RESOURCE);
}

TEST_F(OrvoUirFile, UnknownCallbackNameFailsTheLoad)
{
    // Each panel is loaded by itself and fails for its own reason: an unknown panel callback, an
    // unknown control callback, and ndPress, a name that exists but is known for a control and not
    // for a panel.
    use("ORVO-UIR 1\npanel 1 P\n  callback NoSuchPanelCB\n"
        "panel 2 Q\ncontrol k knob\n  callback noSuchKnob\n  rect 0 0 50 50\n"
        "panel 3 R\n  callback ndPress\n"); // a control callback used for a panel
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", 1), ENGINE_ERR_CALLBACK);
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", 2), ENGINE_ERR_CALLBACK);
    EXPECT_EQ(LoadPanel(0, "Orvo_Daskel.uir", 3), ENGINE_ERR_CALLBACK);
}
