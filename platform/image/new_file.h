// A file written whole under a temporary name beside it, then given its name: what the
// drives write a repaired copy (--output) through.
#pragma once

#include <functional>
#include <string>

namespace platform {

/// The outcome of write_file_whole: the new file's descriptor (open for reading and
/// writing, locked exclusively), or -1 and why.
struct NewFile {
  int fd = -1;
  std::string error;
};

/// Writes the file at `path`: `fill(fd, temporary, why)` writes its bytes into a file
/// beside it named ".quelby-NAME-XXXXXX.partial" (false, the reason in `why`, when it
/// cannot); the file is then put on stable storage, locked and renamed to `path`, never
/// over an existing file unless `replace`; the folder is synced last. Until the rename `path` is
/// untouched; a temporary file that is not renamed is removed.
NewFile write_file_whole(
    const std::string& path, bool replace,
    const std::function<bool(int fd, const std::string& temporary, std::string& why)>& fill);

/// Why `path` cannot be the name of a new file (it exists, even as a dangling link);
/// "" when it is free.
std::string new_file_refusal(const std::string& path);

}  // namespace platform
