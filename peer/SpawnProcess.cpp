/*
 * Starts a program with posix_spawn from an argument list and an environment map merged over the
 * caller's own, with standard input from /dev/null and, when a directory is given, standard output
 * and error written to files there. Small owner classes release the spawn's file actions and
 * attributes on every way out, the throw included.
 */
#include "peer/SpawnProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>

// The calling process's environment, which the merge below starts from.
extern char** environ;

namespace mic::peer {

namespace {

/// Owns the file actions of one spawn.
class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Files created this way are readable and writable by their owner only.
    void open(int fd, const std::string& path, int flags) {
        ::posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

/// The argv or envp form of `texts`: pointers into them, ending in a null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    // The pointers stay valid only while `texts` lives unchanged, so spawnProcess keeps both
    // string vectors alive through the spawn.
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

/// Owns the attributes of one spawn: SIGPIPE back at its default in the child, whatever the caller
/// ignores (mic-peer ignores it for its own pipes; the started program must not inherit that).
class Attributes {
  public:
    Attributes() {
        ::posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }
    ~Attributes() { ::posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

}  // namespace

pid_t spawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment,
                   const std::optional<std::filesystem::path>& outputDirectory) {
    // argv[0] is the program path itself, followed by `arguments`.
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());

    std::vector<std::string> environmentTexts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // An entry without '=' counts as a name on its own, since find gives npos and substr then
        // takes the whole text.
        const std::string name = text.substr(0, text.find('='));
        // Variables in `environment` replace inherited ones of the same name: with PATH inherited
        // and {"PATH", "/x"} given, the child sees only PATH=/x.
        if (!environment.contains(name)) {
            environmentTexts.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        environmentTexts.push_back(name + "=" + value);
    }
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(environmentTexts);

    FileActions actions;
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    if (outputDirectory) {
        actions.open(STDOUT_FILENO, (*outputDirectory / "stdout").string(),
                     O_WRONLY | O_CREAT | O_TRUNC);
        actions.open(STDERR_FILENO, (*outputDirectory / "stderr").string(),
                     O_WRONLY | O_CREAT | O_TRUNC);
    }
    const Attributes attributes;
    pid_t pid = -1;
    // posix_spawn uses `program` as a path without searching PATH, and reports failure through its
    // return value rather than errno.
    const int error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                    argv.data(), envp.data());
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "posix_spawn " + program);
    }
    return pid;
}

}  // namespace mic::peer
