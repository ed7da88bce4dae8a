// What a save leaves on disk, and what reads back from it.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "ini_fixture.h"
#include "test_environment.h"

namespace {

// Saves the bound variables with Orvo_INIDATA2_LIST_Save and checks the bytes, mode and type of
// what is then on disk. Most tests change a field of the fixture's s, save to its path and
// compare; the round-trip tests then bind the list to a second Settings and read the file into
// that. A refused save must return 0, leave the old file as it was and, where checked, give its
// reason through Orvo_INIDATA2_LIST_SaveError. Tests that need resource limits or another user's
// rights save in a child process, so the test process keeps its own.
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
    // Sections and keys match without regard to case. A changed value is replaced in its line: the
    // indent and the blanks after '=' stay, those at the end go. BaudRate is missing, so it goes
    // in after Parity, the last key of its section, ahead of the closing comment. The last line
    // had no line end and gets the file's CRLF before more keys follow. [Environment] is missing
    // altogether and goes to the end, although its item comes first in the list.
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
    // A save that put a new file in the old one's place would show here as another inode number.
    EXPECT_EQ(first.st_ino, second.st_ino);
}

TEST_F(IniTest, SaveKeepsTheFileMode)
{
    writeFile(path, "[Communication]\nComPort=1\n");
    // chmod is not subject to the umask, so the mode is exactly 0640. That is neither the usual
    // 0644 of a new file nor the 0600 of a mkstemp file, so a mode that was not carried over
    // shows.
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
        // 99 is not among the values tried, so a read that leaves the variable untouched cannot
        // pass.
        back.pressValue = 99;
        bind(back);
        ASSERT_EQ(Orvo_INIDATA2_LIST_Open(path.c_str(), &list), 1);
        // -0.0 == 0.0 is true, so the bytes are compared to catch a lost sign.
        EXPECT_EQ(std::memcmp(&back.pressValue, &v, sizeof v), 0) << v;
        // back ends with this pass of the loop. The list must point at s again, both for the next
        // save and so that it holds no pointers to a dead object.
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
        // size + 1 takes the string's NUL along. For the full text the field's size is the smaller
        // number, so no NUL is copied and Save has to stop at the end of the field by itself.
        std::memcpy(s.workDir, c.text.data(), std::min(c.text.size() + 1, sizeof s.workDir));
        ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
        Settings back;
        bind(back);
        ASSERT_EQ(Orvo_INIDATA2_LIST_Open(path.c_str(), &list), 1);
        EXPECT_EQ(std::string(back.workDir), c.back);
        // Had the line breaks in the fifth text reached the file, its ComPort=99 would be read as
        // a setting and show here.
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
    // Save keeps the user's own lines, so it has to read the old file first. Past the size limit
    // it must refuse, or it would write back a shortened file.
    EXPECT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 0);
    EXPECT_EQ(readFile(path), big);
    EXPECT_EQ(strayFiles(), 1) << "only the file 'plain'";
}

TEST_F(IniTest, FullDiskLeavesTheOldFileWhole)
{
    // This is 8 + 900 + 27 = 935 bytes, under the 1000 byte limit set below. The WorkDir line
    // alone adds more than 250, so the new text crosses the limit and the write fails partway, not
    // at the first byte.
    const std::string before = "[Extra]\n" + std::string(900, ';') + "\n[Communication]\nComPort=4\n";
    writeFile(path, before);
    std::strcpy(s.workDir, std::string(250, 'w').c_str());

    // A file size limit makes writes past it fail as a full disk would.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The signal's default action would kill the child; ignored, it lets write fail with
        // EFBIG, which Save can report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Status 0 means that Save returned 0, as it should. _exit ends the child without running
        // exit handlers or flushing output buffers copied from the parent, which would print their
        // text twice.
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

namespace {

// Uses lstat, so a symbolic link is described itself and not its target. If the call fails the
// result stays all zero, and a check such as S_ISLNK is false.
struct stat statOf(const std::string &p)
{
    struct stat st{};
    lstat(p.c_str(), &st);
    return st;
}

TEST_F(IniTest, ASymbolicLinkIsFollowedOnlyToTheUsersOwnSettings)
{
    // The literal is split after \x7F because E is a hex digit and would be read as part of the
    // escape. The length 10 keeps the three NULs in the string.
    const std::string elf = std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10) + "binary";
    // Mode 06640 is 0640 with both set-ID bits, and the save has to drop those. Mode 0 marks the
    // row in which no target is made, so the link dangles.
    const struct {
        const char *name;
        std::string content; // of the file the link names; none: a dangling link
        mode_t mode;
        bool saved;
    } cases[] = {
        {"settings", "[Communication]\nComPort=1\n", 06640, true},
        {"setuid program", elf, 04755, false},
        {"private notes", "bank pin 1234\nsee Tuesday\n", 0600, false},
        {"keys outside any section", "password = hunter2\n", 0600, false},
        {"nothing", "", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = (dir / "elsewhere").string();
        std::filesystem::remove(target);
        std::filesystem::remove(path);
        if (c.mode != 0) {
            writeFile(target, c.content);
            // The mode is set after the content because writing to a file can clear its set-ID
            // bits.
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        }
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        s.comPort = 6;

        EXPECT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), c.saved ? 1 : 0);
        EXPECT_TRUE(S_ISLNK(statOf(path).st_mode)) << "the link stays a link";
        if (c.saved) {
            EXPECT_NE(readFile(target).find("ComPort=6\n"), std::string::npos);
            EXPECT_EQ(statOf(target).st_mode & 07777, 0640u) << "no set-ID or sticky bit";
        } else if (c.mode != 0) {
            EXPECT_EQ(readFile(target), c.content);
            EXPECT_EQ(statOf(target).st_mode & 07777, c.mode);
            EXPECT_NE(std::string(Orvo_INIDATA2_LIST_SaveError()).find("not a setting"),
                      std::string::npos)
                << Orvo_INIDATA2_LIST_SaveError();
        } else {
            EXPECT_FALSE(std::filesystem::exists(target)) << "nothing made where it pointed";
        }
    }
}

// Another user plants a link in a directory both may write to, naming a
// set-user-ID program of their own; the victim's save must neither copy it
// nor hand the victim's rights to it.
TEST_F(IniTest, ALinkPlantedByAnotherUserGainsThemNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play two users";
    ReachableDir shared;
    // This dir and path hide the fixture's members of the same names, so the rest of the test
    // works in the shared directory.
    const std::filesystem::path dir = shared.path();
    const std::string path = (dir / "Orvo_Daskel.ini").string();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string program = (dir / "planted").string();
    const std::string content = std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10) + "code";
    writeFile(program, content);
    ASSERT_EQ(chmod(program.c_str(), 04755), 0);
    ASSERT_EQ(symlink(program.c_str(), path.c_str()), 0);

    s.comPort = 6;
    EXPECT_EQ(RunInChild([&] { return Orvo_INIDATA2_LIST_Save(path.c_str(), &list); }, true), 0);
    EXPECT_TRUE(S_ISLNK(statOf(path).st_mode));
    EXPECT_EQ(readFile(program), content);
    // Whatever else the save left here, a temporary file included, must carry no set-ID bit. The
    // planted program is passed over because it has one by design.
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        if (e.path() != program) {
            EXPECT_FALSE(statOf(e.path().string()).st_mode & (S_ISUID | S_ISGID)) << e.path();
        }
    }

    // A file of another user's is not taken over, even by root.
    std::filesystem::remove(path);
    writeFile(path, "[Communication]\nComPort=1\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    // This save runs as root, whom file permissions would not stop, so the 0 has to come from a
    // check of the owner.
    EXPECT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 0);
    EXPECT_EQ(statOf(path).st_uid, 65534u);
    EXPECT_EQ(readFile(path), "[Communication]\nComPort=1\n");
}

TEST_F(IniTest, RefusedSavesLeaveTheFileAndSayWhy)
{
    const std::string fifo = (dir / "fifo.ini").string();
    // Opening a FIFO whose other end nobody holds can block for good, so Save must recognise it
    // without waiting, or the test hangs.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sub = (dir / "sub").string();
    std::filesystem::create_directory(sub);
    const std::string big = (dir / "big.ini").string();
    writeFile(big, "[Extra]\n" + std::string(5 << 20, ';'));
    const struct {
        std::string path;
        const char *why;
    } cases[] = {
        {fifo, "not a regular file"},
        {sub, "is a directory"},
        {"/dev/null", "not a regular file"},
        {big, "larger than 4 MiB"},
        {"", "no file name"},
        {(dir / "missing" / "x.ini").string(), "cannot create a file in"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Orvo_INIDATA2_LIST_Save(c.path.c_str(), &list), 0) << c.path;
        EXPECT_NE(std::string(Orvo_INIDATA2_LIST_SaveError()).find(c.why), std::string::npos)
            << c.path << ": " << Orvo_INIDATA2_LIST_SaveError();
    }
    struct stat st{};
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    ASSERT_EQ(Orvo_INIDATA2_LIST_Save(path.c_str(), &list), 1);
    // A save that succeeds clears the reason left by the refused ones before it.
    EXPECT_STREQ(Orvo_INIDATA2_LIST_SaveError(), "");

    if (geteuid() == 0) {
        // A directory the user may not write in.
        ReachableDir closed;
        // 0755 lets only the owner write, and the owner is root here. The save therefore runs in a
        // child without root's rights; root itself would get past the mode.
        ASSERT_EQ(chmod(closed.path().c_str(), 0755), 0);
        EXPECT_EQ(RunInChild([&] {
                      const int ok = Orvo_INIDATA2_LIST_Save((closed.path() + "/new.ini").c_str(), &list);
                      return ok == 0 && std::strstr(Orvo_INIDATA2_LIST_SaveError(),
                                                    "Permission denied") != nullptr;
                  }, true),
                  1);
    }
}

// Address-space limits do not mix with the sanitizers' shadow memory.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(IniTest, MemoryStaysWithinAFewTimesTheFileSize)
{
    const size_t size = 4u << 20;
    const struct {
        const char *name;
        std::string line;
    } cases[] = {{"blank lines", "\n"}, {"keys", "a=\n"}, {"sections", "[s]\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "[Communication]\n";
        while (text.size() + c.line.size() <= size)
            text += c.line;
        writeFile(path, text);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 16 times the file, over what the process holds now.
            long kb = 0;
            // VmSize is given in kB, hence the factor 1024 below. It is read in the child, so the
            // limit starts from what this process already has mapped.
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmSize:", 0) == 0)
                    kb = std::stol(line.substr(7));
            const rlim_t limit = static_cast<rlim_t>(kb) * 1024 + 16 * size;
            const rlimit as{limit, limit};
            setrlimit(RLIMIT_AS, &as);
            const bool ok = Orvo_INIDATA2_LIST_Open(path.c_str(), &list) == 1 &&
                            Orvo_INIDATA2_LIST_Save(path.c_str(), &list) == 1;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "out of memory";
    }
}
#endif

} // namespace
