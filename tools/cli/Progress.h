#pragma once
// The live progress line of a running test, shown only when stderr is a
// terminal, rewritten in place and cleared before the summary.

#include <string>

namespace qel900cli {

class Progress {
public:
    Progress();
    ~Progress();
    void show(const std::string& line);
    void clear();

private:
    bool enabled_;
    size_t shown_ = 0;
};

} // namespace qel900cli
