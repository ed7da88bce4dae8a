// A private X server (Xvfb) for a test that needs a real display: started on
// a free display number, ended with the object.
#pragma once

#include <sys/types.h>

#include <string>

class XServer {
public:
    XServer(); // starts it; display() is empty when it could not
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // ":N", as DISPLAY takes it.
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};
