// What a save leaves on disk, and what reads back from it.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "ini_fixture.h"

namespace {

TEST_F(IniTest, SaveCreatesTheFileInSectionsInItemOrder)
{
    s.pressValue = 0.1;
    s.addNoise = 1;
    ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
    EXPECT_EQ(readFile(path), "[Environment]\n"
                              "WorkDir=/opt/orvo\n"
                              "\n"
                              "[Communication]\n"
                              "ComPort=1\n"
                              "BaudRate=9600\n"
                              "\n"
                              "[Section]\n"
                              "Press value=0.1\n"
                              "Random Gaussian noise Standard deviation=0.05\n"
                              "Add Noise=1\n");
    EXPECT_EQ(strayFiles(), 0);
}

TEST_F(IniTest, SaveKeepsWhatTheUserWrote)
{
    const std::string before = "\xEF\xBB\xBF; Orvo settings\r\n"
                               "[Extra]\r\n"
                               "Owner = lab 3\r\n"
                               "\r\n"
                               "[communication]\r\n"
                               "# the port\r\n"
                               "  comport =  7   \r\n"
                               "Parity=0\r\n"
                               "; end of port\r\n"
                               "\r\n"
                               "[Section]\r\n"
                               "Add Noise=yes";
    writeFile(path, before);
    s.comPort = 2;
    s.addNoise = 0;
    ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBF; Orvo settings\r\n"
                              "[Extra]\r\n"
                              "Owner = lab 3\r\n"
                              "\r\n"
                              "[communication]\r\n"
                              "# the port\r\n"
                              "  comport =  2\r\n"
                              "Parity=0\r\n"
                              "BaudRate=9600\r\n"
                              "; end of port\r\n"
                              "\r\n"
                              "[Section]\r\n"
                              "Add Noise=0\r\n"
                              "Press value=5\r\n"
                              "Random Gaussian noise Standard deviation=0.05\r\n"
                              "\r\n"
                              "[Environment]\r\n"
                              "WorkDir=/opt/orvo\r\n");
}

TEST_F(IniTest, SaveOfUnchangedValuesLeavesTheFileAlone)
{
    ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
    struct stat first, second;
    ASSERT_EQ(stat(path.c_str(), &first), 0);
    ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
    ASSERT_EQ(stat(path.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
}

TEST_F(IniTest, SaveKeepsTheFileMode)
{
    writeFile(path, "[Communication]\nComPort=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    s.comPort = 5;
    ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(IniTest, DoublesReadBackExactly)
{
    for (const double v : {0.1, 1.0 / 3.0, -2.5e-7, 5e-324, DBL_MAX, -DBL_MIN, 1e21, 123456789.123,
                           0.2, -0.0}) {
        s.pressValue = v;
        ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
        Settings back;
        back.pressValue = 99;
        bind(back);
        ASSERT_EQ(Orvo_INIDATA2_LIST_Open(path.c_str(), &list), 1);
        EXPECT_EQ(std::memcmp(&back.pressValue, &v, sizeof v), 0) << v;
        bind(s);
    }
}

TEST_F(IniTest, TextsReadBackOrStayOnTheirLine)
{
    const std::string full(ORVO_INI_PATH_SIZE, 'p'); // fills the field with no NUL
    const struct {
        std::string text, back;
    } cases[] = {
        {"/home/ü ser/Orvo Daskel", "/home/ü ser/Orvo Daskel"},
        {"  blanks at both ends\t", "  blanks at both ends\t"},
        {"\"quoted\"", "\"quoted\""},
        {"", ""},
        {"/a\n[Communication]\nComPort=99", "/a"},
        {full, full.substr(0, ORVO_INI_PATH_SIZE - 1)},
    };
    for (const auto &c : cases) {
        std::memcpy(s.workDir, c.text.data(), std::min(c.text.size() + 1, sizeof s.workDir));
        ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
        Settings back;
        bind(back);
        ASSERT_EQ(Orvo_INIDATA2_LIST_Open(path.c_str(), &list), 1);
        EXPECT_EQ(std::string(back.workDir), c.back);
        EXPECT_EQ(back.comPort, 1);
        bind(s);
    }
}

TEST_F(IniTest, SaveThatCannotWriteReturnsZeroAndChangesNothing)
{
    // Paths whose directory cannot hold a file, even for root.
    writeFile((dir / "plain").string(), "x");
    for (const std::string &bad : {(dir / "plain" / "Orvo_Daskel.ini").string(),
                                  (dir / "missing" / "Orvo_Daskel.ini").string(),
                                  std::string("/proc/orvo_settings.ini"), std::string("")}) {
        EXPECT_EQ(Orvo_INIDATA2_LIST_Save(bad.c_str(), &list), 0) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(readFile((dir / "plain").string()), "x");

    // A directory in the file's place, and a file too large to keep.
    std::filesystem::create_directory(path);
    EXPECT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 0);
    std::filesystem::remove(path);
    const std::string big = "[Extra]\n" + std::string(5 << 20, ';');
    writeFile(path, big);
    EXPECT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 0);
    EXPECT_EQ(readFile(path), big);
    EXPECT_EQ(strayFiles(), 1) << "only the file 'plain'";
}

TEST_F(IniTest, FullDiskLeavesTheOldFileWhole)
{
    const std::string before = "[Extra]\n" + std::string(900, ';') + "\n[Communication]\nComPort=4\n";
    writeFile(path, before);
    std::strcpy(s.workDir, std::string(250, 'w').c_str());

    // A file size limit makes writes past it fail as a full disk would.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(Orvo_INIDATA2_LIST_Save(path.c_str(), &list) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(strayFiles(), 0) << "temporary file left behind";
}

} // namespace
