/*
 * Builds a private program tree under /tmp, runs the simulator from it in a forked child and
 * follows that child through its files, links and wait status. Environment, user and pipe choices
 * are only stored by their setters and take effect in start. wait collects the exit status once
 * and keeps it in status_, with exited_ telling stop, running and later waits that the pid is no
 * longer theirs. The destructor kills what still runs before it removes the tree.
 */
#include "simulator_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "orvo_clock.h"
#include "proc_status.h"

namespace fs = std::filesystem;

// A program ended by SIGKILL (9) gives 137. A status that is neither an exit nor a death by signal
// gives -1.
int ExitStatusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

SimulatorProcess::SimulatorProcess(const std::string &builtTree)
{
    char pattern[] = "/tmp/orvo-e2e-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    tree_ = root_;
    fs::create_directories(root_ + "/bin");
    fs::create_directories(root_ + "/lib");
    fs::create_directories(root_ + "/run");
    if (builtTree.empty()) {
        fs::copy_file(ORVO_PROGRAM_PATH, root_ + "/bin/Orvo_Daskel");
        fs::copy_file(ORVO_CONTROL_TOOL_PATH, root_ + "/bin/orvo-control");
        // As installed: the versioned file and the link the program loads.
        std::string library = fs::path(ORVO_LIBRARY_PATH).filename();
        fs::copy_file(ORVO_LIBRARY_PATH, root_ + "/lib/" + library);
        // The link target is a bare file name, so the link still holds after nestTree moves lib.
        fs::create_symlink(library, root_ + "/lib/" ORVO_LIBRARY_SONAME);
        for (const char *module : {ORVO_PANEL_WINDOWS_PATH, ORVO_METRICS_HTTP_PATH})
            fs::copy_file(module, root_ + "/lib/" + fs::path(module).filename().string());
    } else {
        fs::copy_file(builtTree + "/bin/Orvo_Daskel", root_ + "/bin/Orvo_Daskel");
        fs::copy(builtTree + "/lib", root_ + "/lib",
                 fs::copy_options::copy_symlinks | fs::copy_options::recursive);
    }
    // These are the paths waitForLink polls. They are set here, before a test can call setEnv, so
    // a test's own value replaces them.
    for (int n = 1; n <= 10; n++)
        env_["ORVO_COM" + std::to_string(n)] = "pty:" + comLink(n);
    env_["ORVO_HEADLESS"] = "1";
    env_["XDG_RUNTIME_DIR"] = root_ + "/run";
    // A settings file saved in a user's directory lands in the tree too.
    env_["XDG_CONFIG_HOME"] = root_ + "/config";
    chmod((root_ + "/run").c_str(), 0700);
}

SimulatorProcess::~SimulatorProcess()
{
    if (running())
        stop(SIGKILL, 10.0);
    closeStderrPipe();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// Only bin and lib move; run, config and the output files stay under root_, so comLink paths do
// not change. Call it before start, which takes the program from binDir.
void SimulatorProcess::nestTree(const std::string &subdir)
{
    const std::string to = root_ + "/" + subdir;
    fs::create_directories(to);
    fs::rename(tree_ + "/bin", to + "/bin");
    fs::rename(tree_ + "/lib", to + "/lib");
    tree_ = to;
}

void SimulatorProcess::closeStderrPipe()
{
    if (stderrPipe_ >= 0)
        close(stderrPipe_);
    stderrPipe_ = -1;
}

std::string SimulatorProcess::comLink(int n) const
{
    return root_ + "/run/COM" + std::to_string(n);
}

void SimulatorProcess::writeFile(const std::string &path, const std::string &content) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string SimulatorProcess::readFile(const std::string &path) const
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void SimulatorProcess::runAs(uid_t uid, gid_t gid)
{
    uid_ = uid;
    gid_ = gid;
    asOther_ = true;
    // mkdtemp made the directory for its owner only, so another user could not even pass through
    // it. The run directory stays 0700 and therefore has to change hands.
    chmod(root_.c_str(), 0755);
    chown((root_ + "/run").c_str(), uid, gid);
}

long SimulatorProcess::residentKb() const
{
    return StatusKb(pid_, "VmRSS");
}

double SimulatorProcess::cpuSeconds() const
{
    return CpuSeconds(pid_);
}

void SimulatorProcess::start(const std::vector<std::string> &args)
{
    exited_ = false;
    std::string errPath = root_ + "/stderr.txt";
    // Appending keeps the output of earlier starts, so waitForStderr can also match text from a
    // previous run of the same object.
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::string outPath = root_ + "/stdout.txt";
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (pipeStderr_) {
        int fds[2];
        // Close-on-exec keeps the pipe's own descriptors out of the program; the copies dup2 makes
        // at 1 and 2 do not carry the flag and survive execv.
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        close(errFd);
        // The read end of a previous start is closed before the new one takes its place.
        closeStderrPipe();
        stderrPipe_ = fds[0];
        errFd = fds[1];
    }
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        for (const auto &[name, value] : env_) {
            // A single NUL is the mark unsetEnv leaves. No real environment value can hold one, so
            // it cannot be confused with an empty value, which is set as empty.
            if (value.size() == 1 && value[0] == '\0')
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // A file the program puts where it was started shows up here.
        if (chdir(root_.c_str()) != 0)
            _exit(125);
        // Groups and gid go first, because after setuid the process no longer has the right to
        // change them. The exit codes tell the failed step: 125 for the directory, 126 for the
        // user, 127 for execv.
        if (asOther_ && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
            _exit(126);
        std::string program = binDir() + "/Orvo_Daskel";
        std::vector<char *> argv{program.data()};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // In pipe mode this is the parent's copy of the write end; while it stayed open, the test
    // would never read end of file.
    close(errFd);
    close(outFd);
}

bool SimulatorProcess::waitForLink(int n, double seconds) const
{
    Deadline deadline(seconds);
    std::string link = comLink(n);
    while (!deadline.expired()) {
        struct stat st;
        // lstat looks at the link itself, so it counts even when its target cannot be reached.
        if (lstat(link.c_str(), &st) == 0)
            return true;
        Delay(0.02);
    }
    return false;
}

bool SimulatorProcess::waitForStderr(const std::string &text, double seconds) const
{
    Deadline deadline(seconds);
    while (!deadline.expired()) {
        if (stderrText().find(text) != std::string::npos)
            return true;
        Delay(0.02);
    }
    return false;
}

int SimulatorProcess::wait(double seconds)
{
    // The child can be collected only once, so later calls decode the saved status.
    if (exited_)
        return ExitStatusOf(status_);
    Deadline deadline(seconds);
    while (!deadline.expired()) {
        pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            return ExitStatusOf(status_);
        }
        Delay(0.01);
    }
    // The blocking waitpid after SIGKILL leaves no zombie. -1000 lies outside what ExitStatusOf
    // returns; a second call to wait then normally gives 137, from the saved status.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    exited_ = true;
    return -1000;
}

int SimulatorProcess::stop(int signal, double seconds)
{
    // Once the child is collected its pid may be reused, so it is not signalled again.
    if (!exited_ && pid_ > 0)
        kill(pid_, signal);
    return wait(seconds);
}

bool SimulatorProcess::running() const
{
    // An ended child that wait has not collected still answers signal 0 and counts as running, so
    // the destructor collects it too.
    return pid_ > 0 && !exited_ && kill(pid_, 0) == 0;
}

std::string SimulatorProcess::stderrText() const
{
    return readFile(root_ + "/stderr.txt");
}

std::string SimulatorProcess::stdoutText() const
{
    return readFile(root_ + "/stdout.txt");
}
