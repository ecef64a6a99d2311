#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mac/io/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/TemporaryDirectory.h"
#include "tools/mic-peer/Recording.h"
#include "tools/mic-peer/WavWriter.h"

namespace {

using mic::test::fileContent;
using mic::tools::OutputFile;
using mic::tools::Recording;
using mic::tools::WavWriter;

TEST(Recording, TakesWhatItWantsAndReplacesTheTargetWhenFinished) {
    const mic::test::TemporaryDirectory directory;
    const std::string target = directory.write("take.wav", "old");
    // 30 ms of 16 kHz stereo, 1920 bytes, in frames of 20 ms, 1280 bytes.
    Recording recording(target, {16000, 2}, 0.03, nullptr);
    const std::vector<std::uint8_t> frame(1280, 0x11);  // Samples of 0x1111: -17.5 dBFS.

    recording.take(frame);
    EXPECT_FALSE(recording.complete());
    recording.take(frame);  // Only 640 of its 1280 bytes are wanted.
    EXPECT_TRUE(recording.complete());
    recording.take(frame);  // After the end: dropped.
    EXPECT_EQ(recording.duration(4), "0.0300 s");
    EXPECT_EQ(fileContent(target), "old") << "replaced only when finished";

    recording.finish();

    const auto header = WavWriter::header(16000, 2, 1920);
    EXPECT_EQ(fileContent(target),
              std::string(header.begin(), header.end()) + std::string(1920, '\x11'));
    EXPECT_EQ(directory.names().size(), 1u);
    std::ostringstream summary;
    recording.summarize(summary, false);
    EXPECT_EQ(summary.str(), "Recorded " + target +
                                 "\n  duration  0.03 s: 1 frame of 20 ms and 10 ms of the next\n"
                                 "  format    16000 Hz, 2 channels, 16-bit\n"
                                 "  bytes     1964 (1920 of samples)\n"
                                 "  level     peak -17.5 dBFS, RMS -17.5 dBFS\n");
}

TEST(Recording, SaysHowLongAndHowManyFramesOfWhatItWrote) {
    struct Case {
        double seconds;
        std::int32_t sampleRate;
        std::int32_t channels;
        int frames;  // Of 20 ms each, taken until the recording is complete.
        const char* line;
    };
    const Case cases[] = {
        {3.0, 48000, 1, 150, "3.00 s: 150 frames of 20 ms"},
        {0.02, 48000, 2, 1, "0.02 s: 1 frame of 20 ms"},
        // Half of the one frame taken is written: its samples, not the frame, count.
        {0.01, 48000, 1, 1, "0.01 s: 10 ms of a frame of 20 ms"},
        {0.001, 16000, 1, 1, "0.001 s: 1 ms of a frame of 20 ms"},
        {0.515, 8000, 1, 26, "0.515 s: 25 frames of 20 ms and 15 ms of the next"},
        {0.0105, 44100, 1, 1, "0.01 s: 10.5 ms of a frame of 20 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const mic::test::TemporaryDirectory directory;
        Recording recording(directory / "take.wav", {c.sampleRate, c.channels}, c.seconds, nullptr);
        const std::vector<std::uint8_t> frame(
            static_cast<std::size_t>(c.sampleRate / 50 * c.channels * 2), 0x11);
        int taken = 0;
        for (; !recording.complete(); ++taken) {
            recording.take(frame);
        }
        EXPECT_EQ(taken, c.frames);
        recording.finish();
        std::ostringstream summary;
        recording.summarize(summary, false);
        EXPECT_NE(summary.str().find("\n  duration  " + std::string(c.line) + "\n"),
                  std::string::npos)
            << summary.str();
    }
}

TEST(Recording, AnEmptyFirstFrameLeavesTheFramesUncountedUntilOneHasSamples) {
    const mic::test::TemporaryDirectory directory;
    Recording recording(directory / "take.wav", {48000, 1}, 0.03, nullptr);
    std::ostringstream empty;
    recording.take({});
    recording.summarize(empty, true);
    EXPECT_NE(empty.str().find("\n  duration  0.00 s\n"), std::string::npos) << empty.str();

    recording.take(std::vector<std::uint8_t>(1920, 0x11));
    std::ostringstream one;
    recording.summarize(one, true);
    EXPECT_NE(one.str().find("\n  duration  0.02 s: 1 frame of 20 ms\n"), std::string::npos)
        << one.str();
}

TEST(Recording, WithoutAFrameLeavesTheTargetAsItWasAndNothingBeside) {
    const mic::test::TemporaryDirectory directory;
    const std::string target = directory.write("take.wav", "old");
    {
        Recording recording(target, {48000, 1}, 1.0, nullptr);
        EXPECT_EQ(directory.names().size(), 2u) << "the temporary file is made at once";
        recording.finish();
        std::ostringstream summary;
        recording.summarize(summary, true);
        EXPECT_EQ(summary.str(), "Stopped before the first frame; nothing was recorded\n");
    }
    EXPECT_EQ(fileContent(target), "old");
    EXPECT_EQ(directory.names().size(), 1u);
}

// ---- Where `-o` points: what cp and a shell's `>` would write to ----

struct stat linkStatus(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path << " is gone";
    return status;
}

/// What every row records: 1 ms of 16 kHz mono, 16 samples of 0x1111. A target that cannot be
/// rewound gets the header of unknown length.
std::string recorded(bool rewound) {
    const auto header = WavWriter::header(16000, 1, rewound ? 32 : WavWriter::kUnknownDataBytes);
    return std::string(header.begin(), header.end()) + std::string(32, '\x11');
}

/// The user that rows run as when they need permissions to apply: nobody when the test runs as
/// root (who passes every permission check), else the test's own user.
struct User {
    uid_t uid;
    gid_t gid;
};
std::optional<User> unprivilegedUser() {
    if (::geteuid() != 0) {
        return User{::geteuid(), ::getegid()};
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        return std::nullopt;
    }
    return User{nobody->pw_uid, nobody->pw_gid};
}

/// A group other than the test's own that it may give its files, when it has one.
gid_t otherGroup() {
    if (::geteuid() == 0) {
        return 4242;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(
        std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (const gid_t group : groups) {
        if (group != ::getegid()) {
            return group;
        }
    }
    return ::getegid();
}

/// Records into `path` with the umask at 022; returns what the recording threw, "" for nothing.
std::string recordInto(const std::string& path) {
    const mode_t mask = ::umask(022);
    std::string error;
    try {
        Recording recording(path, {16000, 1}, 0.001, nullptr);
        recording.take(std::vector<std::uint8_t>(32, 0x11));
        recording.finish();
    } catch (const std::runtime_error& failure) {
        error = failure.what();
    }
    ::umask(mask);
    return error;
}

/// `recordInto(path)` as `user`: in a child process that gives up root first, when it has root.
std::string recordAs(const User& user, const std::string& path) {
    if (::geteuid() != 0) {
        return recordInto(path);
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    const mic::io::UniqueFd readEnd(fds[0]);
    mic::io::UniqueFd writeEnd(fds[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string result =
            ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0
                ? recordInto(path)
                : "cannot give up root";
        const ssize_t ignored = ::write(writeEnd.get(), result.data(), result.size());
        static_cast<void>(ignored);
        ::_exit(0);
    }
    writeEnd.reset();
    std::string result;
    char buffer[256];
    for (ssize_t got; (got = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return result;
}

/// Reads all that comes through a FIFO, on a thread of its own that waits in `open` for a
/// writer. A writer that never comes (the FIFO replaced by a file) would leave it waiting, so
/// `received` comes in as a writer itself until the reader is done.
class FifoReader {
  public:
    /// `name` is a name of the FIFO that nothing but the test uses, so that the reader reaches the
    /// FIFO even when the name given to the recording no longer names it.
    explicit FifoReader(std::string name) : name_(std::move(name)), thread_([this] { read(); }) {}
    ~FifoReader() {
        if (thread_.joinable()) {
            received();
        }
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    std::string received() {
        // Such an open fails (ENXIO) until the reader waits in its own, and after it is done.
        EXPECT_TRUE(mic::test::eventually([this] {
            const mic::io::UniqueFd writer(::open(name_.c_str(), O_WRONLY | O_NONBLOCK));
            return done_.load();
        }));
        thread_.join();
        return content_;
    }

  private:
    void read() {
        const mic::io::UniqueFd reader(::open(name_.c_str(), O_RDONLY));
        char buffer[256];
        for (ssize_t got; (got = ::read(reader.get(), buffer, sizeof buffer)) > 0;) {
            content_.append(buffer, static_cast<std::size_t>(got));
        }
        done_.store(true);
    }

    std::string name_;
    std::string content_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

/// Ends, as a reader of `fifo` that comes after 10 s, a writer's wait for a reader that would
/// otherwise go on for ever, so that a test of the wait fails rather than hangs.
class ReaderDeadline {
  public:
    explicit ReaderDeadline(std::string fifo)
        : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
    ~ReaderDeadline() {
        {
            const std::lock_guard lock(mutex_);
            over_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ReaderDeadline(const ReaderDeadline&) = delete;
    ReaderDeadline& operator=(const ReaderDeadline&) = delete;

    /// Whether the deadline passed, and a reader came.
    bool passed() const { return passed_.load(); }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, std::chrono::seconds(10), [this] { return over_; })) {
            passed_.store(true);
            reader_.reset(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK));
        }
    }

    std::string fifo_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool over_ = false;
    std::atomic<bool> passed_{false};
    mic::io::UniqueFd reader_;
    std::thread thread_;
};

/// One kind of place that `-o` may name, made in a scratch folder, and what recording there
/// must leave.
struct Target {
    const char* name;
    /// Makes the place in `folder` and returns the path given to the recording; skips the test
    /// (GTEST_SKIP) when the system does not let it be made.
    std::string (*make)(const mic::test::TemporaryDirectory& folder);
    /// Whether the recording runs as a user to whom permissions apply (see unprivilegedUser).
    bool unprivileged;
    /// Checks what is left; `error` is what the recording threw ("" for nothing), `received` what
    /// a reader of a FIFO at `path` got.
    void (*check)(const mic::test::TemporaryDirectory& folder, const std::string& path,
                  const std::string& error, const std::string& received);
};

/// The device numbers of the system's null device, which reads as nothing and takes every write.
/// Only read: no test writes to the system's own node.
dev_t nullDevice() {
    struct stat status {};
    EXPECT_EQ(::stat("/dev/null", &status), 0);
    return status.st_rdev;
}

/// A private node of the null device at `path`; skips the test when the system refuses (only
/// root may make one).
void makeNullDevice(const std::string& path) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, nullDevice()) != 0) {
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno)
                     << "): only root may";
    }
    EXPECT_EQ(::chmod(path.c_str(), 0666), 0) << "past the umask: anyone may write to it";
}

void expectNullDevice(const std::string& path) {
    const struct stat status = linkStatus(path);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device node stays one";
    EXPECT_EQ(status.st_rdev, nullDevice());
}

mode_t permissions(const std::filesystem::path& path) {
    return linkStatus(path.string()).st_mode & 07777;
}

const Target kTargets[] = {
    {"Fifo",
     [](const mic::test::TemporaryDirectory& folder) {
         const std::string fifo = folder / "take.wav";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
     },
     false,
     [](const mic::test::TemporaryDirectory& folder, const std::string& path,
        const std::string& error, const std::string& received) {
         EXPECT_EQ(error, "");
         EXPECT_EQ(received, recorded(false)) << "the reader gets the WAV, of unknown length";
         EXPECT_TRUE(S_ISFIFO(linkStatus(path).st_mode)) << "the FIFO stays one";
         EXPECT_EQ(folder.names(), std::vector<std::string>{"take.wav"});
     }},
    {"SymlinkChain",
     [](const mic::test::TemporaryDirectory& folder) {
         std::filesystem::create_directory(folder / "sub");
         std::ofstream(folder / "sub/real.wav") << "old";
         // Each link's text is relative to the link's own folder.
         std::filesystem::create_symlink("real.wav", folder / "sub/middle.wav");
         std::filesystem::create_symlink("sub/middle.wav", folder / "take.wav");
         return folder / "take.wav";
     },
     false,
     [](const mic::test::TemporaryDirectory& folder, const std::string&, const std::string& error,
        const std::string&) {
         EXPECT_EQ(error, "");
         EXPECT_EQ(fileContent(folder / "sub/real.wav"), recorded(true)) << "the file linked to";
         EXPECT_EQ(std::filesystem::read_symlink(folder / "take.wav"), "sub/middle.wav");
         EXPECT_EQ(std::filesystem::read_symlink(folder / "sub/middle.wav"), "real.wav");
         EXPECT_EQ(folder.names(), (std::vector<std::string>{"sub", "take.wav"}));
         EXPECT_EQ(folder.names("sub"), (std::vector<std::string>{"middle.wav", "real.wav"}));
     }},
    {"DanglingSymlink",
     [](const mic::test::TemporaryDirectory& folder) {
         std::filesystem::create_directory(folder / "sub");
         std::filesystem::create_symlink("sub/new.wav", folder / "take.wav");
         return folder / "take.wav";
     },
     false,
     [](const mic::test::TemporaryDirectory& folder, const std::string&, const std::string& error,
        const std::string&) {
         EXPECT_EQ(error, "");
         EXPECT_EQ(fileContent(folder / "sub/new.wav"), recorded(true)) << "made where it points";
         EXPECT_EQ(permissions(folder / "sub/new.wav"), 0644u);
         EXPECT_EQ(std::filesystem::read_symlink(folder / "take.wav"), "sub/new.wav");
     }},
    {"PrivateFileOfAnotherGroup",
     [](const mic::test::TemporaryDirectory& folder) {
         const std::string file = folder / "take.wav";
         std::ofstream(file) << "old";
         EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
         EXPECT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), otherGroup()), 0);
         return file;
     },
     false,
     [](const mic::test::TemporaryDirectory& folder, const std::string& path,
        const std::string& error, const std::string&) {
         EXPECT_EQ(error, "");
         EXPECT_EQ(fileContent(path), recorded(true));
         EXPECT_EQ(permissions(path), 0600u) << "stays private";
         EXPECT_EQ(linkStatus(path).st_gid, otherGroup());
         EXPECT_EQ(folder.names(), std::vector<std::string>{"take.wav"});
     }},
    {"NewName", [](const mic::test::TemporaryDirectory& folder) { return folder / "take.wav"; },
     false,
     [](const mic::test::TemporaryDirectory& folder, const std::string& path,
        const std::string& error, const std::string&) {
         EXPECT_EQ(error, "");
         EXPECT_EQ(fileContent(path), recorded(true));
         EXPECT_EQ(permissions(path), 0644u) << "0666 less the umask";
         EXPECT_EQ(folder.names(), std::vector<std::string>{"take.wav"});
     }},
    {"DeviceNode",
     [](const mic::test::TemporaryDirectory& folder) {
         const std::string node = folder / "null";
         makeNullDevice(node);
         return node;
     },
     false,
     [](const mic::test::TemporaryDirectory& folder, const std::string& path,
        const std::string& error, const std::string&) {
         EXPECT_EQ(error, "");
         expectNullDevice(path);
         EXPECT_EQ(folder.names(), std::vector<std::string>{"null"}) << "nothing made beside it";
     }},
    {"DeviceNodeInAFolderTheUserMayNotWrite",
     [](const mic::test::TemporaryDirectory& folder) {
         const std::string node = folder / "locked/null";
         std::filesystem::create_directory(folder / "locked");
         makeNullDevice(node);
         EXPECT_EQ(::chmod(folder.path().c_str(), 0755), 0);
         EXPECT_EQ(::chmod((folder / "locked").c_str(), 0555), 0);
         return node;
     },
     true,
     [](const mic::test::TemporaryDirectory& folder, const std::string& path,
        const std::string& error, const std::string&) {
         EXPECT_EQ(error, "");
         expectNullDevice(path);
         EXPECT_EQ(folder.names("locked"), std::vector<std::string>{"null"});
     }},
    {"FileInAFolderTheUserMayNotWrite",
     [](const mic::test::TemporaryDirectory& folder) {
         const std::string file = folder / "locked/take.wav";
         std::filesystem::create_directory(folder / "locked");
         std::ofstream(file) << "old";
         EXPECT_EQ(::chmod(file.c_str(), 0666), 0);
         EXPECT_EQ(::chmod(folder.path().c_str(), 0755), 0);
         EXPECT_EQ(::chmod((folder / "locked").c_str(), 0555), 0);
         return file;
     },
     true,
     [](const mic::test::TemporaryDirectory& folder, const std::string& path,
        const std::string& error, const std::string&) {
         EXPECT_EQ(error, "cannot create " + path + ": Permission denied");
         EXPECT_EQ(fileContent(path), "old") << "a refused recording leaves it as it was";
         EXPECT_EQ(folder.names("locked"), std::vector<std::string>{"take.wav"});
     }},
    {"FileTheUserMayNotWrite",
     [](const mic::test::TemporaryDirectory& folder) {
         // In a folder the user owns: the file could be renamed over, but not written.
         const std::string file = folder / "mine/take.wav";
         std::filesystem::create_directory(folder / "mine");
         std::ofstream(file) << "old";
         EXPECT_EQ(::chmod(file.c_str(), 0444), 0);
         EXPECT_EQ(::chmod(folder.path().c_str(), 0755), 0);
         if (const std::optional<User> user = unprivilegedUser()) {
             EXPECT_EQ(::chown((folder / "mine").c_str(), user->uid, user->gid), 0);
             EXPECT_EQ(::chown(file.c_str(), user->uid, user->gid), 0);
         }
         return file;
     },
     true,
     [](const mic::test::TemporaryDirectory& folder, const std::string& path,
        const std::string& error, const std::string&) {
         EXPECT_EQ(error, "cannot open " + path + ": Permission denied");
         EXPECT_EQ(fileContent(path), "old");
         EXPECT_EQ(folder.names("mine"), std::vector<std::string>{"take.wav"});
     }},
    {"Socket",
     [](const mic::test::TemporaryDirectory& folder) {
         const std::string path = folder / "socket";
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         EXPECT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         const mic::io::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
         EXPECT_EQ(
             ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         return path;
     },
     false,
     [](const mic::test::TemporaryDirectory& folder, const std::string& path,
        const std::string& error, const std::string&) {
         // The system's reason differs: ENXIO on Linux, EOPNOTSUPP on a Mac.
         EXPECT_TRUE(error.starts_with("cannot open " + path + ": ")) << error;
         EXPECT_TRUE(S_ISSOCK(linkStatus(path).st_mode)) << "the socket stays one";
         EXPECT_EQ(folder.names(), std::vector<std::string>{"socket"});
     }},
};

void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

class RecordingTarget : public testing::TestWithParam<Target> {};

TEST_P(RecordingTarget, IsWrittenWhereCpAndAShellWouldWrite) {
    const Target& target = GetParam();
    const mic::test::TemporaryDirectory folder;
    const std::string path = target.make(folder);
    if (IsSkipped() || HasFailure()) {
        return;
    }
    std::optional<User> user;
    if (target.unprivileged && !(user = unprivilegedUser())) {
        GTEST_SKIP() << "no user 'nobody' to give up root for";
    }
    // The reader's name for a FIFO is a hard link in a folder of its own, so that the row's
    // folder holds only what the row made.
    const mic::test::TemporaryDirectory spare;
    std::optional<FifoReader> reader;
    if (struct stat status{}; ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
        std::filesystem::create_hard_link(path, spare / "fifo");
        reader.emplace(spare / "fifo");
    }

    const std::string error = user ? recordAs(*user, path) : recordInto(path);

    const std::string received = reader ? reader->received() : "";
    target.check(folder, path, error, received);
    // Back to writable, so that the folder can be removed when the test runs without root.
    std::error_code ignored;
    std::filesystem::permissions(folder / "locked", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
}

INSTANTIATE_TEST_SUITE_P(Targets, RecordingTarget, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

TEST(Recording, GivesUpWaitingForAReaderOfAFifoWhenToldToStop) {
    const mic::test::TemporaryDirectory folder;
    const std::string fifo = folder / "take.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ReaderDeadline deadline(fifo);
    int asked = 0;

    try {
        Recording recording(fifo, {16000, 1}, 0.001, nullptr, [&asked] { return ++asked == 3; });
        ADD_FAILURE() << "opened without a reader";
    } catch (const OutputFile::Stopped& stop) {
        EXPECT_EQ(std::string(stop.what()), "stopped waiting for a reader of " + fifo);
    }

    EXPECT_EQ(asked, 3) << "asked between tries, until told to stop";
    EXPECT_FALSE(deadline.passed());
    EXPECT_TRUE(S_ISFIFO(linkStatus(fifo).st_mode)) << "the FIFO stays one";
    EXPECT_EQ(folder.names(), std::vector<std::string>{"take.wav"});
}

TEST(Recording, WritesTheWholeRecordingToAReaderOfAFifoThatComesLater) {
    const mic::test::TemporaryDirectory folder;
    const std::string fifo = folder / "take.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ReaderDeadline deadline(fifo);
    std::optional<FifoReader> reader;
    // As `cat take.wav` started after mic-peer: the reader comes while the recording waits.
    const auto startReader = [&reader, &fifo] {
        if (!reader) {
            reader.emplace(fifo);
        }
        return false;
    };
    // Much more than a pipe holds: writes must wait for the reader, not fail.
    Recording recording(fifo, {48000, 2}, 5.0, nullptr, startReader);
    ASSERT_TRUE(reader) << "opened before any reader came";

    const std::vector<std::uint8_t> frame(3840, 0x11);
    while (!recording.complete()) {
        recording.take(frame);
    }
    recording.finish();

    const auto header = WavWriter::header(48000, 2, WavWriter::kUnknownDataBytes);
    const std::string expected =
        std::string(header.begin(), header.end()) + std::string(5 * 48000 * 2 * 2, '\x11');
    const std::string received = reader->received();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the reader gets every byte, in order";
    EXPECT_FALSE(deadline.passed());
    EXPECT_TRUE(S_ISFIFO(linkStatus(fifo).st_mode)) << "the FIFO stays one";
}

}  // namespace
