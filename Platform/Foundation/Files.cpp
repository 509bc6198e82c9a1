/*
 * Works on files, reporting OS failures as FileError values, and keeps three process-wide
 * settings: the data root and two test hooks. One mutex guards those settings; hooks are copied
 * under it and called after it is released. An atomic write goes through a temporary file that is
 * synced, renamed over the target and followed by a directory sync, with reached() reporting each
 * completed step. Opening, reading, writing and syncing repeat when a signal interrupts them.
 */
#include "Platform/Foundation/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace orvex {

std::string FileError::description() const { return path + ": " + message; }

namespace Files {
namespace {

namespace fs = std::filesystem;

std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}
// Empty until the host sets a root or documentsDirectory() first resolves the default.
std::optional<fs::path>& chosenRoot() {
    static std::optional<fs::path> root;
    return root;
}
AtomicWriteHook& writeHook() {
    static AtomicWriteHook hook;
    return hook;
}

// A variable that is set but empty counts as unset and falls through to the next choice.
fs::path defaultRoot() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return fs::path(xdg) / "Orvex";
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share" / "Orvex";
    return fs::path("Orvex-data");
}

FileError errnoError(const fs::path& path, int code) {
    return FileError{path.string(), code, std::error_code(code, std::generic_category()).message()};
}
FileError codeError(const fs::path& path, const std::error_code& ec) {
    return FileError{path.string(), ec.value(), ec.message()};
}

RemoveHook& removeHook() {
    static RemoveHook hook;
    return hook;
}

// The mutex is not recursive, so calling the hook outside it lets the hook use functions that lock
// it, such as documentsDirectory().
void reached(AtomicWriteStep step) {
    AtomicWriteHook hook;
    {
        std::lock_guard<std::mutex> guard(stateMutex());
        hook = writeHook();
    }
    if (hook) hook(step);
}

// Opens a file or directory for reading, retrying on EINTR.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int fsyncRetrying(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

void setDocumentsDirectory(fs::path root) {
    std::lock_guard<std::mutex> guard(stateMutex());
    chosenRoot() = std::move(root);
}

fs::path documentsDirectory() {
    std::lock_guard<std::mutex> guard(stateMutex());
    // The default is resolved once and kept, so later changes to the environment have no effect.
    if (!chosenRoot()) chosenRoot() = defaultRoot();
    return *chosenRoot();
}

FileStatus createDirectories(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return codeError(dir, ec);
    // create_directories reports no error when `dir` exists as a file.
    if (!fs::is_directory(dir, ec)) return errnoError(dir, ENOTDIR);
    return std::nullopt;
}

FileResult<std::vector<fs::path>> listDirectory(const fs::path& dir) {
    std::error_code ec;
    std::vector<fs::path> entries;
    fs::directory_iterator it(dir, ec);
    if (ec) return codeError(dir, ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return codeError(dir, ec);
        entries.push_back(it->path());
    }
    // A failed increment can leave the iterator at the end, which stops the loop before its own
    // check; this one catches that error.
    if (ec) return codeError(dir, ec);
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return entries;
}

FileResult<Bytes> readFile(const fs::path& file) {
    const int fd = openRetrying(file.c_str(), O_RDONLY);
    if (fd < 0) return errnoError(file, errno);
    Bytes content;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close() may overwrite errno.
            const int code = errno;
            ::close(fd);
            return errnoError(file, code);
        }
        if (n == 0) break;
        content.insert(content.end(), buffer, buffer + n);
    }
    ::close(fd);
    return content;
}

FileStatus removeFile(const fs::path& file) {
    RemoveHook hook;
    {
        std::lock_guard<std::mutex> guard(stateMutex());
        // One copy serves both calls, so a hook replaced during the removal does not see half of
        // it.
        hook = removeHook();
    }
    if (hook) hook(file, false);
    if (::remove(file.c_str()) != 0) return errnoError(file, errno);
    if (hook) hook(file, true);
    return std::nullopt;
}

// A failed lookup, for instance in a directory that may not be searched, reads as false.
bool fileExists(const fs::path& file) {
    std::error_code ec;
    return fs::exists(file, ec);
}

FileStatus writeAtomically(const fs::path& file, std::span<const std::uint8_t> data) {
    // A bare file name has no parent path. The temporary file must share the target's directory,
    // since rename() cannot cross file systems.
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::string stem(".");
    // For "log.json" this gives ".log.json.XXXXXX.tmp"; mkostemps() replaces the six X's in place,
    // and its argument 4 is the length of ".tmp".
    stem.append(file.filename().string()).append(".XXXXXX.tmp");
    std::string temp = (dir / stem).string();
    int fd;
    do {
        fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errnoError(file, errno);
    reached(AtomicWriteStep::temporaryCreated);

    // The error code comes in as an argument, so close() and unlink() cannot change it. A negative
    // fd means the descriptor is already closed.
    const auto fail = [&](int code, const fs::path& where) -> FileStatus {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return errnoError(where, code);
    };

    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno, temp);
        }
        // write() may take only part of the data: if it takes 4 of 10 bytes, the next call starts
        // at offset 4 with 6 left.
        done += static_cast<std::size_t>(n);
    }
    reached(AtomicWriteStep::dataWritten);

    // Syncing before the rename keeps the target's name from pointing at content that is not yet
    // on disk after a crash.
    if (fsyncRetrying(fd) != 0) return fail(errno, temp);
    reached(AtomicWriteStep::temporarySynced);
    const int closed = ::close(fd);
    // Marks the descriptor as closed, so that fail() does not close a number that may since have
    // been reused.
    fd = -1;
    // The data is already synced, so an interrupted close() is accepted rather than repeated.
    if (closed != 0 && errno != EINTR) return fail(errno, temp);

    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno, file);
    reached(AtomicWriteStep::renamed);

    // The rename is durable only once the directory entry is on disk.
    const int dirFd = openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // The target already holds the new content here, so an error from this point on concerns only
    // its durability.
    if (dirFd < 0) return errnoError(dir, errno);
    const int synced = fsyncRetrying(dirFd);
    const int code = errno;
    ::close(dirFd);
    if (synced != 0) return errnoError(dir, code);
    reached(AtomicWriteStep::directorySynced);
    return std::nullopt;
}

FileStatus writeAtomically(const fs::path& file, std::string_view text) {
    return writeAtomically(file, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                               text.size()));
}

void setAtomicWriteHook(AtomicWriteHook hook) {
    std::lock_guard<std::mutex> guard(stateMutex());
    writeHook() = std::move(hook);
}

void setRemoveHook(RemoveHook hook) {
    std::lock_guard<std::mutex> guard(stateMutex());
    removeHook() = std::move(hook);
}

}  // namespace Files
}  // namespace orvex
