#pragma once
// A private file in $TMPDIR (else /tmp), removed again when it goes out of
// scope, whatever path leads there.

#include <string>

namespace qel900cli {

class TemporaryFile {
public:
    // Creates the file with the given content; throws ToolFailure.
    explicit TemporaryFile(const std::string& stem, const std::string& content = "");
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace qel900cli
