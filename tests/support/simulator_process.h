// Runs the real program as a user would: a copy of the built tree in a
// directory of its own (so its settings file is its own), headless
// (ORVO_HEADLESS=1, as --headless gives), with COM ports on virtual ports,
// standard error captured.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class SimulatorProcess {
public:
    // `builtTree`, when given, is another build's directory with bin/Orvo_Daskel
    // and lib/*.so (a benchmark's baseline) to copy instead of this build's.
    explicit SimulatorProcess(const std::string &builtTree = std::string());
    ~SimulatorProcess(); // kills the program if it still runs, removes the tree

    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // The test's directory, also the program's working directory; the
    // copied tree (bin/Orvo_Daskel, bin/orvo-control, lib/libOrvo_RS232.so.1, a link to the
    // versioned file, and the widget module) is in it.
    const std::string &root() const { return root_; }
    std::string binDir() const { return tree_ + "/bin"; }
    // Moves the tree down into `subdir` (a relative path), for a program
    // directory of a given length.
    void nestTree(const std::string &subdir);
    std::string iniPath() const { return binDir() + "/Orvo_Daskel.ini"; }
    std::string defaultIniPath() const { return binDir() + "/Orvo_Daskel_default.ini"; }
    // Where COM n's virtual port is published.
    std::string comLink(int n) const;

    // Environment of the next start, on top of the test's own.
    void setEnv(const std::string &name, const std::string &value) { env_[name] = value; }
    void unsetEnv(const std::string &name) { env_[name] = std::string(1, '\0'); }

    void writeFile(const std::string &path, const std::string &content) const;
    std::string readFile(const std::string &path) const;

    // Standard error of the next start goes into a pipe the test reads
    // (stderrPipe) and may close, instead of into a file.
    void pipeStderr() { pipeStderr_ = true; }
    int stderrPipe() const { return stderrPipe_; }
    void closeStderrPipe();

    // Starts the program with `args`; COM1..COM10 are virtual ports unless
    // set otherwise.
    void start(const std::vector<std::string> &args = {});
    // Waits until the virtual port of COM n exists; false after `seconds`.
    bool waitForLink(int n, double seconds = 20.0) const;
    // Waits until standard error holds `text`; false after `seconds`.
    bool waitForStderr(const std::string &text, double seconds = 20.0) const;
    // Sends a signal and waits for the exit status; -1000 when it did not end
    // within `seconds` (it is killed then).
    int stop(int signal, double seconds = 20.0);
    // Waits for the program to end by itself; exit status or -1000.
    int wait(double seconds = 20.0);
    bool running() const;
    pid_t pid() const { return pid_; }
    std::string stderrText() const;
    std::string stdoutText() const;

    // Runs the next start as another user (the test runs as root), with the
    // tree readable and the runtime directory that user's.
    void runAs(uid_t uid, gid_t gid);

    // Resident memory in KiB and CPU time (user + system) in seconds of the
    // running program; -1 when it cannot be read.
    long residentKb() const;
    double cpuSeconds() const;

private:
    std::string root_;
    std::string tree_;
    bool pipeStderr_ = false;
    int stderrPipe_ = -1;
    std::map<std::string, std::string> env_;
    pid_t pid_ = -1;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool asOther_ = false;
    int status_ = 0;
    bool exited_ = false;
};

// Decodes a waitpid status into the program's exit status (signals as 128+n).
int ExitStatusOf(int waitStatus);
