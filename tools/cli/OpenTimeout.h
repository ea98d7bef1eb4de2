#pragma once
// The driver opens with a VISA open timeout of 0 and sets a 2000 ms I/O
// timeout for its identity query, with no way for a caller to change either.
// The tool's own definitions of viOpen and viSetAttribute come first in the
// dynamic linker's search, so the driver's calls pass through them: while an
// OpenTimeoutScope is active on a thread, the driver's open on that thread
// gets the tool's open timeout instead, for the connection and the identity
// query alike. Every other call goes to the VISA library unchanged.

namespace qel900cli {

class OpenTimeoutScope {
public:
    explicit OpenTimeoutScope(long milliseconds);
    ~OpenTimeoutScope();
    OpenTimeoutScope(const OpenTimeoutScope&) = delete;
    OpenTimeoutScope& operator=(const OpenTimeoutScope&) = delete;

private:
    long previous_;
};

} // namespace qel900cli
