#include "play/game_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/app_state.h"
#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/text.h"

extern char** environ;

namespace dunmarra {
namespace {

// client.log for the game's output: appended to, and emptied first when it has grown past the
// limit. Only a regular file of that very name is used, private to the player when it is new: a
// link there is refused rather than followed (the game's output would land wherever it points), and
// the open does not wait, so a FIFO there fails at once instead of holding play (and its busy lock)
// until someone reads it. A file with another name (a hard link) or of another owner is replaced by
// a new one rather than appended to and emptied.
std::expected<FileDescriptor, IoError> open_client_log(const std::filesystem::path& path) {
  auto opened = open_own_file_for_appending(path, NotAFile::Refuse);
  if (!opened) return std::unexpected(std::move(opened.error()));
  FileDescriptor file = std::move(opened->fd);
  if (opened->size > CLIENT_LOG_LIMIT && ::ftruncate(file.get(), 0) != 0) return std::unexpected(IoError::last());
  // The game writes through this file as it was opened: blocking, like any standard output.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(IoError::last());
  return file;
}

// The file actions and attributes of the start, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns the first failure's error number, or 0.
  int prepare(const std::filesystem::path& game_dir, int output, int errors) {
    int failed = 0;
    auto step = [&failed](int result) {
      if (failed == 0) failed = result;
    };
    step(::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    step(::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO));
    step(::posix_spawn_file_actions_adddup2(&actions_, errors, STDERR_FILENO));
    // Libraries of the launcher may hold descriptors without close-on-exec: none reaches the game.
    step(::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
    step(::posix_spawn_file_actions_addchdir_np(&actions_, game_dir.c_str()));
    // The thread that starts the game may have signals blocked or ignored; the game starts clean.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    step(::posix_spawnattr_setsigmask(&attributes_, &none));
    step(::posix_spawnattr_setsigdefault(&attributes_, &all));
    step(::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    return failed;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::expected<pid_t, IoError> spawn_game(const std::filesystem::path& executable, const std::filesystem::path& game_dir,
                                         int output, int errors, std::string_view language) {
  SpawnSetup setup;
  if (int failed = setup.prepare(game_dir, output, errors); failed != 0) {
    return std::unexpected(IoError::from_errno(failed));
  }
  std::string program = executable.string();
  char* const arguments[] = {program.data(), nullptr};
  std::vector<std::string> environment = game_environment(environ, language);
  std::vector<char*> environment_pointers;
  environment_pointers.reserve(environment.size() + 1);
  for (std::string& entry : environment) environment_pointers.push_back(entry.data());
  environment_pointers.push_back(nullptr);

  pid_t id = 0;
  // posix_spawn, not posix_spawnp: the program is this path, never a search or a shell.
  const int failed =
      ::posix_spawn(&id, program.c_str(), setup.actions(), setup.attributes(), arguments, environment_pointers.data());
  if (failed != 0) return std::unexpected(IoError::from_errno(failed));
  return id;
}

}  // namespace

std::vector<std::string> game_environment(char* const* environment, std::string_view language) {
  const std::string prefix = fmt::format("{}=", LANGUAGE_VARIABLE);
  std::vector<std::string> entries;
  for (char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with(prefix)) entries.emplace_back(text);
  }
  entries.push_back(prefix + std::string(language));
  return entries;
}

std::expected<GameProcess, Error> start_game_process(const std::filesystem::path& game_dir,
                                                     const std::filesystem::path& log_dir, std::string_view language) {
  // 1. The executable must be a file.
  const std::filesystem::path executable = game_dir / GAME_EXE_NAME;
  if (!is_file(executable)) return std::unexpected(Error::Other{std::string(GAME_FILES_INCOMPLETE)});

  // 2-4. The log folder, client.log and the second handle for standard error.
  if (auto created = create_folders(log_dir); !created) {
    return std::unexpected(io_error_with_context(std::move(created.error()), log_dir));
  }
  const std::filesystem::path client_log = log_dir / CLIENT_LOG_NAME;
  auto opened = open_client_log(client_log);
  if (!opened) return std::unexpected(io_error_with_context(std::move(opened.error()), client_log));
  FileDescriptor output = std::move(*opened);
  FileDescriptor errors(::fcntl(output.get(), F_DUPFD_CLOEXEC, 0));
  if (errors.get() < 0) return std::unexpected(io_error_with_context(IoError::last(), log_dir));

  // 5-6. The start; the game writes through its own copies of the two handles.
  log::info(log::target::LAUNCH, fmt::format("starting {} in {} (language {})", path_display(executable),
                                             path_display(game_dir), language));
  auto started = spawn_game(executable, game_dir, output.get(), errors.get(), language);
  if (!started) return std::unexpected(io_error_with_context(std::move(started.error()), executable));
  return GameProcess{*started};
}

}  // namespace dunmarra
