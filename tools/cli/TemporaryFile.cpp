/*
 * Creates a uniquely named file, fills it with a single write and closes it at once, so users
 * reach it by path alone; the destructor unlinks that path.
 */
#include "TemporaryFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CsvLog.h"

namespace qel900cli {

TemporaryFile::TemporaryFile(const std::string& stem, const std::string& content)
{
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
        throw ToolFailure("cannot create a temporary file in " + path_.substr(0, path_.rfind('/')) + ": " +
                          std::strerror(errno));
    }
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    // The destructor does not run when a constructor throws, so the file is unlinked here first.
    if (!written) {
        ::unlink(path_.c_str());
        throw ToolFailure("cannot write the temporary file " + path_);
    }
}

TemporaryFile::~TemporaryFile()
{
    ::unlink(path_.c_str());
}

} // namespace qel900cli
