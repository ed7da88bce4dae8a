// What a settings file puts into the bound variables.

#include <cstring>

#include "ini_fixture.h"
#include "test_environment.h"

namespace {

// Feeds whole settings files to Orvo_INIDATA2_LIST_Open and compares the variables bound to the
// list with what the file should leave in them. Each table row goes through one parameterized
// test, which writes the text to the fixture's path, opens it and checks six values, so a key that
// is absent or malformed must show its default. The tests after the table cover files that cannot
// be read, the argument checks of Orvo_INIDATA2_Add, a list's life up to Finish, and a wrong item
// count.
struct ReadCase {
    const char *name;
    std::string file;
    std::string workDir;
    int comPort, baudRate;
    double pressValue, stdDev;
    int addNoise;
};

// A literal with NUL bytes in it, all of it.
template <size_t N>
std::string bytes(const char (&s)[N])
{
    // N counts the NUL that ends the literal, hence N - 1. Without a length the constructor would
    // stop at the first NUL inside the text.
    return std::string(s, N - 1);
}

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class IniReadTable : public IniTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTable, ValuesFromFile)
{
    const ReadCase &c = GetParam();
    writeFile(path, c.file);
    // Open returns 1 even when values in the file are refused; the variables concerned just keep
    // what they had.
    EXPECT_EQ(Orvo_INIDATA2_LIST_Open(path.c_str(), &list), 1);
    EXPECT_EQ(s.workDir, c.workDir);
    EXPECT_EQ(s.comPort, c.comPort);
    EXPECT_EQ(s.baudRate, c.baudRate);
    EXPECT_EQ(s.pressValue, c.pressValue);
    EXPECT_EQ(s.stdDev, c.stdDev);
    EXPECT_EQ(s.addNoise, c.addNoise);
}

// 200 characters of two bytes make 400 bytes, too long for workDir. The row that uses this expects
// 258 bytes, 129 whole characters, because the 130th would need bytes 259 and 260.
const std::string utf8Long = [] {
    std::string v;
    for (int i = 0; i < 200; ++i)
        v += "\xC3\xA9"; // é, two bytes: 259 bytes would split one
    return v;
}();

// In KeysOutsideTheirSection the header without its bracket opens no section, so BaudRate=1200 is
// not taken. In FirstOfDuplicatesWins the repeated section still counts: ComPort stays 5, yet
// BaudRate=4800 is read from the second one. In HugeLines 100000 sevens overflow an int and leave
// ComPort at 1, while the section lasts past the long junk line. A NUL refuses the whole value
// instead of cutting it, so 3 followed by NUL leaves ComPort at 1.
INSTANTIATE_TEST_SUITE_P(
    Files, IniReadTable,
    ::testing::Values(
        ReadCase{"Empty", "", "/opt/orvo", 1, 9600, 5.0, 0.05, 0},
        ReadCase{"Partial", "[Communication]\nComPort=3\n", "/opt/orvo", 3, 9600, 5.0, 0.05, 0},
        ReadCase{"Full",
                 "[Environment]\nWorkDir=/home/u/orvo\n[Communication]\nComPort=4\nBaudRate=19200\n"
                 "[Section]\nPress value=7.25\nRandom Gaussian noise Standard deviation=0.5\n"
                 "Add Noise=1\n",
                 "/home/u/orvo", 4, 19200, 7.25, 0.5, 1},
        ReadCase{"BomCrlfBlanksCommentsCase",
                 "\xEF\xBB\xBF; written by hand\r\n\r\n  [ section ]  \r\n# comment=1\r\n"
                 "  press VALUE   =   -1e-3  \r\n\tadd noise\t=\tYes\r\n[COMMUNICATION]\r\n"
                 "comport = +2\r\n",
                 "/opt/orvo", 2, 9600, -1e-3, 0.05, 1},
        ReadCase{"BadNumbersKeepDefaults",
                 "[Communication]\nComPort=12abc\nBaudRate=99999999999\n[Section]\n"
                 "Press value=1.5x\nRandom Gaussian noise Standard deviation=nan\nAdd Noise=maybe\n",
                 "/opt/orvo", 1, 9600, 5.0, 0.05, 0},
        ReadCase{"MoreBadNumbers",
                 "[Communication]\nComPort=\nBaudRate=0x10\n[Section]\nPress value=1e999\n"
                 "Random Gaussian noise Standard deviation=inf\nAdd Noise=2\n",
                 "/opt/orvo", 1, 9600, 5.0, 0.05, 0},
        ReadCase{"FlagWords",
                 "[Section]\nAdd Noise=OFF\n", "/opt/orvo", 1, 9600, 5.0, 0.05, 0},
        ReadCase{"KeysOutsideTheirSection",
                 "ComPort=9\n[Environment]\nComPort=8\n[Communication\nBaudRate=1200\n",
                 "/opt/orvo", 1, 9600, 5.0, 0.05, 0},
        ReadCase{"FirstOfDuplicatesWins",
                 "[Communication]\nComPort=5\n[Communication]\nComPort=6\nBaudRate=4800\n",
                 "/opt/orvo", 5, 4800, 5.0, 0.05, 0},
        ReadCase{"QuotedTextKeepsBlanks", "[Environment]\nWorkDir=\" /a b/ \"\n", " /a b/ ", 1,
                 9600, 5.0, 0.05, 0},
        ReadCase{"EmptyText", "[Environment]\nWorkDir=\n", "", 1, 9600, 5.0, 0.05, 0},
        ReadCase{"LongTextCutAtCharacter", "[Environment]\nWorkDir=" + utf8Long + "\n",
                 utf8Long.substr(0, 258), 1, 9600, 5.0, 0.05, 0},
        ReadCase{"HugeLines",
                 "[Communication]\nComPort=" + std::string(100000, '7') + "\n" +
                     std::string(200000, 'x') + "\nBaudRate=2400\n",
                 "/opt/orvo", 1, 2400, 5.0, 0.05, 0},
        ReadCase{"BinaryGarbage",
                 bytes("\xFF\xFE\0\0[\0]\n==\n[Communication]\nComPort=3\0\n\x80\x81\n]]]\n"),
                 "/opt/orvo", 1, 9600, 5.0, 0.05, 0},
        ReadCase{"TextWithNulIsRefused",
                 bytes("[Environment]\nWorkDir=/a\0b\n"), "/opt/orvo", 1, 9600, 5.0, 0.05, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IniTest, FilesThatCannotBeReadReturnZeroAndChangeNothing)
{
    EXPECT_EQ(Orvo_INIDATA2_LIST_Open(path.c_str(), &list), 0) << "missing";
    std::filesystem::create_directory(path);
    EXPECT_EQ(Orvo_INIDATA2_LIST_Open(path.c_str(), &list), 0) << "a directory";
    // The device never reports an end, so a reader without a limit would hang here or run out of
    // memory.
    EXPECT_EQ(Orvo_INIDATA2_LIST_Open("/dev/zero", &list), 0) << "endless device";
    const std::string big = (dir / "big.ini").string();
    // 5 << 20 is 5 MiB of comment after a valid ComPort=7. If Open parsed the part it could hold,
    // the check for comPort 1 below would find 7.
    writeFile(big, "[Communication]\nComPort=7\n" + std::string(5 << 20, ';'));
    EXPECT_EQ(Orvo_INIDATA2_LIST_Open(big.c_str(), &list), 0) << "over the size cap";
    EXPECT_EQ(Orvo_INIDATA2_LIST_Open(nullptr, &list), 0);
    EXPECT_EQ(s.comPort, 1);
    EXPECT_STREQ(s.workDir, "/opt/orvo");
}

TEST(IniList, AddChecksItsArguments)
{
    Orvo_INIDATA2_LIST list{};
    ASSERT_EQ(Orvo_INIDATA2_LIST_Initialize(&list, 2), 1);
    EXPECT_EQ(list.count, 0);
    int v = 0;
    // 63 characters is the longest key taken, 64 the shortest one refused for its length.
    const std::string key63(63, 'k'), key64(64, 'k');
    // The refused names could not be read back from a file: '=' ends a key, blanks round a key are
    // dropped, ']' closes a header and a line break starts a new line. The last row points one
    // item into the array, which must not pass for the start of a list.
    struct {
        Orvo_INIDATA2 *items;
        int index;
        void *value;
        const char *section, *key;
        int type, expected;
    } cases[] = {
        {list.items, 1, &v, "S", key63.c_str(), ORVO_INI_INT, 1},
        {list.items, 2, &v, "S", "k", ORVO_INI_INT, 0},  // capacity
        {list.items, -1, &v, "S", "k", ORVO_INI_INT, 0},
        {list.items, 0, &v, "S", "k", 4, 0},             // unknown type
        {list.items, 0, nullptr, "S", "k", ORVO_INI_INT, 0},
        {list.items, 0, &v, nullptr, "k", ORVO_INI_INT, 0},
        {list.items, 0, &v, "S", key64.c_str(), ORVO_INI_INT, 0},
        {list.items, 0, &v, "S", "a=b", ORVO_INI_INT, 0},
        {list.items, 0, &v, "S", " k", ORVO_INI_INT, 0},
        {list.items, 0, &v, "S", "", ORVO_INI_INT, 0},
        {list.items, 0, &v, "S]", "k", ORVO_INI_INT, 0},
        {list.items, 0, &v, "S", "k\nX", ORVO_INI_INT, 0},
        {list.items + 1, 0, &v, "S", "k", ORVO_INI_INT, 0}, // not a list's storage
    };
    for (const auto &c : cases)
        EXPECT_EQ(Orvo_INIDATA2_Add(c.items, c.index, c.value, c.section, c.key, c.type), c.expected)
            << c.section << "/" << c.key << " at " << c.index;

    EXPECT_EQ(Orvo_INIDATA2_LIST_Finish(&list), 1);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
    // A file it could read, were the list not finished.
    TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // Open reads it.
    std::ofstream(dir.file("Orvo_Daskel.ini")) << "[S]\nk=3\n";
    EXPECT_EQ(Orvo_INIDATA2_LIST_Open(dir.file("Orvo_Daskel.ini").c_str(), &list), 0)
        << "finished list";
    EXPECT_EQ(Orvo_INIDATA2_LIST_Finish(&list), 0);
    EXPECT_EQ(Orvo_INIDATA2_LIST_Initialize(&list, 0), 0);
}

TEST_F(IniTest, CountBeyondCapacityIsClamped)
{
    writeFile(path, "[Communication]\nComPort=3\n");
    // The list has room for far fewer than 1000 items, so Open and Save must keep to the real
    // capacity or run past the array.
    list.count = 1000;
    EXPECT_EQ(Orvo_INIDATA2_LIST_Open(path.c_str(), &list), 1);
    EXPECT_EQ(s.comPort, 3);
    EXPECT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
}

} // namespace
