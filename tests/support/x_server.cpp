/*
 * Runs Xvfb as a child and reads its display number from a pipe, which also makes the constructor
 * wait until the server is ready. The destructor ends and reaps the child.
 */
#include "x_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

XServer::XServer()
{
    // -displayfd tells which display number it took, once it is ready.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
               "1280x1024x24", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With this copy open, a failed execlp would never show as end of file and the read loop would
    // hang.
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty())
        display_ = ":" + number;
}

XServer::~XServer()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}
