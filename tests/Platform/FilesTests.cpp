/*
 * Exercises file helpers against a real directory that a TestEnvironment supplies for the length
 * of each test. Operations without a result return a status that is empty on success, so
 * ASSERT_FALSE around a call means it worked, while reads and listings return a result asked
 * through ok(). Later checks build on files written earlier in the same test, so the order of
 * calls matters. The last test forks a child and kills it in the middle of a write to see what
 * stays on disk.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Platform/Foundation/Files.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// Takes its length from the iterators, so a zero byte would not cut the text short.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A failed listing records a test failure and gives an empty vector, so a caller that expects an
// empty directory cannot pass by mistake.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    auto listed = Files::listDirectory(dir);
    EXPECT_TRUE(listed.ok());
    if (listed.ok())
        for (const auto& p : listed.value()) out.push_back(p.filename().string());
    return out;
}

TEST(FilesTest, EachTestEnvironmentHasItsOwnEmptyDataRootRemovedAtTheEnd) {
    fs::path first;
    {
        TestEnvironment env;
        first = Files::documentsDirectory();
        EXPECT_EQ(first, env.documentsDirectory());
        EXPECT_TRUE(names(first).empty());
        // Leaves a file behind on purpose: the root has to go away at the end of the block even
        // when it is not empty.
        ASSERT_FALSE(Files::writeAtomically(first / "left.json", std::string_view("{}")));
    }
    EXPECT_FALSE(Files::fileExists(first));
    TestEnvironment env;
    // The first root is already gone here, so a new environment has to choose another path and not
    // just recreate the old one.
    EXPECT_NE(Files::documentsDirectory(), first);
    EXPECT_TRUE(names(Files::documentsDirectory()).empty());
}

TEST(FilesTest, CreateWriteListReadRemove) {
    TestEnvironment env;
    const fs::path dir = Files::documentsDirectory() / "OrvexSDK" / "queue";
    ASSERT_FALSE(Files::createDirectories(dir));
    ASSERT_FALSE(Files::createDirectories(dir)) << "an existing directory is no error";

    ASSERT_FALSE(Files::writeAtomically(dir / "B.json", std::string_view("old")));
    // Writing over an existing target replaces it whole; the read below sees "new content" with
    // nothing of "old".
    ASSERT_FALSE(Files::writeAtomically(dir / "B.json", std::string_view("new content")));
    // Holds a zero byte and bytes above 0x7f, which would be lost or changed if the data were
    // handled as C text.
    const Bytes binary{0x1f, 0x8b, 0x00, 0xff};
    ASSERT_FALSE(Files::writeAtomically(dir / "A.csv.gz", binary));
    EXPECT_EQ(names(dir), (std::vector<std::string>{"A.csv.gz", "B.json"})) << "sorted, no temporary files left";

    auto read = Files::readFile(dir / "B.json");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(text(read.value()), "new content");
    EXPECT_EQ(Files::readFile(dir / "A.csv.gz").value(), binary);

    ASSERT_FALSE(Files::removeFile(dir / "A.csv.gz"));
    EXPECT_EQ(names(dir), std::vector<std::string>{"B.json"});
    EXPECT_FALSE(Files::fileExists(dir / "A.csv.gz"));
}

TEST(FilesTest, OsFailuresComeBackAsValuesWithPathAndMessage) {
    TestEnvironment env;
    const fs::path root = Files::documentsDirectory();
    ASSERT_FALSE(Files::writeAtomically(root / "plain", std::string_view("x")));
    const fs::path missing = root / "missing";

    // One failing operation: status is what it returned, path is the path the error must name, and
    // code is the expected errno value.
    struct Case {
        const char* what;
        FileStatus status;
        fs::path path;
        int code;
    };
    // The calls run while this array is built. For reads and listings, an unexpected success
    // becomes an empty FileStatus, which the has_value check below then reports; otherwise the
    // call is made a second time to fetch its error.
    const Case cases[] = {
        {"read", Files::readFile(missing / "a.json").ok() ? FileStatus{} : Files::readFile(missing / "a.json").error(),
         missing / "a.json", ENOENT},
        {"list", Files::listDirectory(missing).ok() ? FileStatus{} : Files::listDirectory(missing).error(), missing,
         ENOENT},
        {"remove", Files::removeFile(missing), missing, ENOENT},
        {"write into a missing directory", Files::writeAtomically(missing / "a.json", std::string_view("x")),
         missing / "a.json", ENOENT},
        {"directory over a file", Files::createDirectories(root / "plain"), root / "plain", ENOTDIR},
        {"read a directory", Files::readFile(root).ok() ? FileStatus{} : Files::readFile(root).error(), root, EISDIR},
    };
    for (const Case& c : cases) {
        // Must be an ASSERT, because the lines below dereference the status.
        ASSERT_TRUE(c.status.has_value()) << c.what;
        EXPECT_EQ(c.status->path, c.path.string()) << c.what;
        EXPECT_EQ(c.status->code, c.code) << c.what;
        EXPECT_FALSE(c.status->message.empty()) << c.what;
        EXPECT_EQ(c.status->description(), c.path.string() + ": " + c.status->message) << c.what;
    }
    // None of the failed calls may leave anything behind: the write into "missing" did not create
    // that directory, and "plain" is still the only entry.
    EXPECT_EQ(names(root), std::vector<std::string>{"plain"});
}

// The writer is stopped for good (SIGKILL) right after each of its steps, in a child process;
// the target then holds the old or the new content, never a mix, and whatever the crash left
// behind never looks like a queue file.
TEST(FilesTest, AnAtomicWriteKilledAfterAnyStepLeavesOldOrNewContent) {
    TestEnvironment env;
    const fs::path dir = Files::documentsDirectory();
    const fs::path target = dir / "item.json";
    const std::string oldContent = "{\"version\":1}";
    // Far longer than the 13 bytes of the old content, so a partly written or mixed file could not
    // compare equal to either one.
    const std::string newContent(300000, 'n');

    struct Case {
        Files::AtomicWriteStep step;
        // Turns true at the rename, the step that puts the new content under the target's name. A
        // kill at any of the three earlier steps must still show the old content.
        bool newVisible;
    };
    const Case cases[] = {
        {Files::AtomicWriteStep::temporaryCreated, false}, {Files::AtomicWriteStep::dataWritten, false},
        {Files::AtomicWriteStep::temporarySynced, false},  {Files::AtomicWriteStep::renamed, true},
        {Files::AtomicWriteStep::directorySynced, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        // Puts the old content back, since the cases from the rename on leave the new one in
        // place.
        ASSERT_FALSE(Files::writeAtomically(target, std::string_view(oldContent)));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            const int out = fds[1];
            const auto stopAt = c.step;
            // Set after the fork, so it exists only in the child's memory and the parent's own
            // writes run without it. The values are captured by copy.
            Files::setAtomicWriteHook([out, stopAt](Files::AtomicWriteStep step) {
                if (step != stopAt) return;
                const char reached = 'k';
                (void)!::write(out, &reached, 1);
                for (;;) ::pause();  // wait here for the parent's kill
            });
            Files::writeAtomically(target, std::string_view(newContent));
            ::_exit(3);  // never reached: the hook stops at every step
        }
        ::close(fds[1]);
        char reached = 0;
        // Blocks until the child reports its step. The parent has closed its own write end, so a
        // child that ends early gives end of file and n is 0 instead of a hang.
        const ssize_t n = ::read(fds[0], &reached, 1);
        ::close(fds[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        // Reaps the child before n is checked, so a failed check leaves no process behind. It also
        // makes sure the child is dead before the directory is read.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(n, 1) << "the child never reached the step";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        auto content = Files::readFile(target);
        ASSERT_TRUE(content.ok());
        EXPECT_EQ(text(content.value()), c.newVisible ? newContent : oldContent);
        for (const std::string& name : names(dir)) {
            if (name == "item.json") continue;
            EXPECT_FALSE(name.ends_with(".json") || name.ends_with(".csv.gz")) << name;
            // Before the rename a leftover can only be the temporary file, whose leading dot and
            // .tmp ending keep it apart from queue files.
            if (!c.newVisible) {
                EXPECT_TRUE(name.starts_with(".item.json.") && name.ends_with(".tmp")) << name;
            }
            // Clears the leftover so that the next case sees only its own. The loop walks a list
            // taken beforehand, so removing files does not disturb it.
            ASSERT_FALSE(Files::removeFile(dir / name));
        }
    }
}

}  // namespace
}  // namespace orvex
