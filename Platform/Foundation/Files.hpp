#pragma once

// The kit's persistent files: the app data root (the "documents directory") and the few file
// operations the kit needs. Every persistent file is written with writeAtomically(). Nothing
// here throws: OS failures come back as FileError values.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/Bytes.hpp"

namespace orvex {

// An OS failure: the path it concerns, the errno value and the system's message for it.
struct FileError {
    std::string path;
    int code = 0;
    std::string message;

    // "<path>: <message>", for log lines.
    std::string description() const;
    bool operator==(const FileError&) const = default;
};

// Absent on success.
using FileStatus = std::optional<FileError>;

// A value or the FileError that prevented it.
template <class T>
class FileResult {
public:
    FileResult(T value) : state_(std::move(value)) {}
    FileResult(FileError error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    // Only when !ok().
    const FileError& error() const { return std::get<FileError>(state_); }

private:
    std::variant<T, FileError> state_;
};

namespace Files {

// The app data root. The host chooses it before the kit first uses it; until then it is
// $XDG_DATA_HOME/Orvex (else $HOME/.local/share/Orvex, else ./Orvex-data). TestEnvironment
// gives each test a fresh temporary one. It is not created here: users create what they need
// below it with createDirectories().
void setDocumentsDirectory(std::filesystem::path root);
std::filesystem::path documentsDirectory();

// Creates `dir` and any missing parents; an existing directory is no error.
FileStatus createDirectories(const std::filesystem::path& dir);

// The entries of `dir` (full paths, without "." and ".."), sorted by file name.
FileResult<std::vector<std::filesystem::path>> listDirectory(const std::filesystem::path& dir);

// The whole content of a regular file.
FileResult<Bytes> readFile(const std::filesystem::path& file);

// Removes a file (or an empty directory). A missing file is an error (ENOENT); callers that
// don't care ignore the result.
FileStatus removeFile(const std::filesystem::path& file);

bool fileExists(const std::filesystem::path& file);

// Replaces `file` with `data` so that, even if the process dies at any point, the file holds
// either its old content (or stays absent) or the complete new content. The data goes to a
// temporary file in the same directory (named ".<name>.XXXXXX.tmp", so it never ends in ".json"
// or ".csv.gz"), which is fsync-ed, renamed over the target, and then the directory is fsync-ed.
// On failure the temporary file is removed; a process killed mid-way may leave one behind.
FileStatus writeAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> data);
FileStatus writeAtomically(const std::filesystem::path& file, std::string_view text);

// Test seam: the steps of writeAtomically(), in order. The hook, when set, is called after each
// step has completed, so a test can stop the process there.
enum class AtomicWriteStep { temporaryCreated, dataWritten, temporarySynced, renamed, directorySynced };
using AtomicWriteHook = std::function<void(AtomicWriteStep)>;
// Installs (or, with an empty function, removes) the hook for the whole process.
void setAtomicWriteHook(AtomicWriteHook hook);
// Test seam: removeFile() calls it with the path and false right before it removes, and with
// true after a successful removal; for the whole process.
using RemoveHook = std::function<void(const std::filesystem::path&, bool removed)>;
void setRemoveHook(RemoveHook hook);

}  // namespace Files

}  // namespace orvex
