/*
 * Gives tests private directories, a cleaned environment and a way to run code in a child process.
 * In OwnTestEnvironment the member dir_ is created before the constructor body runs, so it lies
 * under the caller's temporary directory, while each TempDir made later follows the new TMPDIR and
 * lies inside dir_.
 */
#include "test_environment.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern char **environ;

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("no temporary directory");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ReachableDir::ReachableDir()
{
    char pattern[] = "/tmp/orvo-shared-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("no directory in /tmp");
    path_ = pattern;
}

ReachableDir::~ReachableDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int RunInChild(const std::function<int()> &body, bool asNobody)
{
    const pid_t child = fork();
    if (child == 0) {
        // Groups go first, while root's rights remain; setting the real, effective and saved ids
        // leaves no way back.
        if (asNobody && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                         setresuid(65534, 65534, 65534) != 0))
            _exit(99);
        // _exit skips the exit handlers and stdio buffers copied from the parent. Only the low 8
        // bits of the result arrive, so 256 reads as 0.
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return 100;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

OwnTestEnvironment::OwnTestEnvironment(bool offscreenDisplay)
{
    std::vector<std::string> programVariables;
    // Names are gathered first because unsetenv changes the array being walked.
    for (char **e = environ; *e; ++e) {
        std::string name(*e, std::strcspn(*e, "="));
        if (name.rfind("ORVO_", 0) == 0 && name.rfind("ORVO_TEST_", 0) != 0)
            programVariables.push_back(name);
    }
    for (const std::string &name : programVariables)
        unsetenv(name.c_str());
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
    setenv("TMPDIR", dir_.path().c_str(), 1);
    setenv("TEST_TMPDIR", (dir_.path() + "/").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    if (offscreenDisplay)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
