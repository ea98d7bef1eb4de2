#pragma once
// The log of connections and, at the higher level, of every message with its bytes escaped.

#include <qelprotocol/ByteEscape.h>

#include <iostream>
#include <string>
#include <string_view>

namespace kxsim::server {

using qelprotocol::escapeBytes;

struct WireLog {
    int level = 0; // 0 quiet, 1 connections, 2 every message
    std::ostream* out = &std::cerr;
    void connection(const std::string& text) const
    {
        if (level >= 1) *out << "qel900-sim: " << text << std::endl;
    }
    void message(const std::string& who, const char* direction, std::string_view bytes) const
    {
        if (level >= 2) *out << "qel900-sim: " << who << ' ' << direction << ' ' << escapeBytes(bytes) << std::endl;
    }
};

} // namespace kxsim::server
