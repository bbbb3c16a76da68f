/*
 * Runs a program as a child process and hands back what it printed and how it ended. StartProcess
 * builds the argument and environment arrays, lists the redirections as spawn file actions and
 * returns the pid without waiting. RunProcess waits for that pid, turns the wait status into a
 * shell status and lets Captured read the output back. StartProcess and Captured find the same two
 * files under options.capture, so both must be given the same options, and Captured must come
 * after the process has ended.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace kerva_test {
namespace {

std::filesystem::path OutPath(const ProcessOptions& options) { return options.capture / "stdout"; }
std::filesystem::path ErrPath(const ProcessOptions& options) { return options.capture / "stderr"; }

}  // namespace

std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t StartProcess(std::vector<std::string> args, const ProcessOptions& options) {
  std::vector<char*> argv;
  // The arrays hold bare pointers into args and environment. Both are local copies that stay
  // unchanged until the spawn call has returned, so the pointers stay valid.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment =
      options.environment != nullptr ? *options.environment : std::vector<std::string>{};
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::error_code error;
  // A failure here is not reported at once: a capture file that cannot be opened makes the spawn
  // itself fail.
  std::filesystem::create_directories(options.capture, error);
  const std::string out = OutPath(options).string();
  const std::string err = ErrPath(options).string();
  const std::string cwd = options.directory.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string input = options.input.empty() ? std::string("/dev/null") : options.input.string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  // outputTerminal has an effect only together with a named errorTerminal. O_NOCTTY keeps the
  // terminal from becoming the child's controlling terminal.
  if (options.outputTerminal && !options.errorTerminal.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.errorTerminal.c_str(), O_RDWR | O_NOCTTY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (options.errorTerminal.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.errorTerminal.c_str(), O_RDWR | O_NOCTTY, 0);
  // Descriptors the test runner left open would count against a process's ulimit -n.
  if (options.closeOthers) posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // File actions run in the order they were added. The change of folder comes last, so relative
  // capture and input paths are still resolved against the folder of the test runner.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  char** env = options.environment != nullptr ? envp.data() : environ;
  const int spawned = options.searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env)
                                         : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << args.front();
    return -1;
  }
  return pid;
}

// An exit with 3 gives 3, and a process ended by signal 9 gives 128 + 9 = 137.
int ShellStatus(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

Outcome Captured(int status, const ProcessOptions& options) {
  Outcome outcome;
  outcome.status = status;
  // The reverse of the choice made in StartProcess: a stream that went to the terminal has no
  // fresh file to read, and its text stays empty.
  if (!options.outputTerminal || options.errorTerminal.empty()) outcome.out = ReadFileText(OutPath(options));
  if (options.errorTerminal.empty()) outcome.err = ReadFileText(ErrPath(options));
  return outcome;
}

Outcome RunProcess(std::vector<std::string> args, const ProcessOptions& options) {
  const pid_t pid = StartProcess(std::move(args), options);
  // The default Outcome has status -1, which no shell status equals, so a failed start or wait can
  // be told from an exit.
  if (pid < 0) return {};
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {};
  return Captured(ShellStatus(status), options);
}

}  // namespace kerva_test
