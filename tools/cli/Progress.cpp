/*
 * Redraws one status line on stderr in place, with shown_ carrying the last line's width from
 * show() to clear().
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace qel900cli {

Progress::Progress() : enabled_(isatty(STDERR_FILENO) == 1)
{
}

Progress::~Progress()
{
    clear();
}

void Progress::show(const std::string& line)
{
    if (!enabled_) return;
    std::string text = "\r" + line;
    // After a 20-character line, a 15-character one gets 5 spaces, or the old tail would stay
    // visible.
    if (line.size() < shown_) text += std::string(shown_ - line.size(), ' ');
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    shown_ = line.size();
}

void Progress::clear()
{
    if (!enabled_ || shown_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(shown_, ' ').c_str());
    std::fflush(stderr);
    shown_ = 0;
}

} // namespace qel900cli
