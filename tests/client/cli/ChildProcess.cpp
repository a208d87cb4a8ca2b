/*
 * Runs a program as a child process for tests, with its standard input, output and error on pipes.
 * The constructor forks, execs, writes all of the input and closes it. Pump moves whatever is
 * ready on the two output pipes into fOutput and fErrors. ReadErrorLine and Wait call Pump in a
 * loop until a line arrives, the child exits or the deadline passes. The destructor kills and
 * reaps a child whose exit was never seen.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

void ClosePipe(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& input) {
  int in[2], out[2], err[2];
  // dup2 clears close-on-exec only on descriptors 0, 1 and 2, so the program sees end of input
  // once the parent closes in[1].
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argumentCopies = arguments;
  argumentCopies.insert(argumentCopies.begin(), program);
  std::vector<char*> argv;
  for (std::string& argument : argumentCopies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  fPid = ::fork();
  if (fPid < 0) throw std::runtime_error("fork failed");
  // execv returns only when it fails. The child then leaves with code 127 through _exit, without
  // running the parent's destructors.
  if (fPid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  fOut = out[0];
  fErr = err[0];
  // The inputs of these tests are small enough for the pipe's buffer.
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    // A failed or zero write stops the feeding, so the child sees end of input early.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
}

TChildProcess::~TChildProcess() {
  // fExitCode is set only once Wait has reaped the child. Otherwise the child is killed and reaped
  // here.
  if (!fExitCode && fPid > 0) {
    ::kill(fPid, SIGKILL);
    ::waitpid(fPid, nullptr, 0);
  }
  ClosePipe(fOut);
  ClosePipe(fErr);
}

bool TChildProcess::Pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{fOut, POLLIN, 0}, {fErr, POLLIN, 0}};
  if (fOut < 0 && fErr < 0) return false;
  // On timeout or a poll error, nothing is read and true is still returned, because the pipes
  // count as open.
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    // At end of file or on an error, the pipe is closed and set to -1, which later polls skip.
    if (n <= 0) {
      ClosePipe(i == 0 ? fOut : fErr);
      continue;
    }
    (i == 0 ? fOutput : fErrors).append(buffer, static_cast<std::size_t>(n));
  }
  return fOut >= 0 || fErr >= 0;
}

std::optional<std::string> TChildProcess::ReadErrorLine(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    // fErrorsTaken marks how much of fErrors earlier calls have used. The newline itself is
    // dropped.
    const std::size_t end = fErrors.find('\n', fErrorsTaken);
    if (end != std::string::npos) {
      std::string line = fErrors.substr(fErrorsTaken, end - fErrorsTaken);
      fErrorsTaken = end + 1;
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    // Once stderr has closed, a last line with no newline is never returned.
    if (left.count() <= 0 || fErr < 0) return std::nullopt;
    Pump(left);
  }
}

std::optional<int> TChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (!fExitCode) {
    int status = 0;
    const pid_t ended = ::waitpid(fPid, &status, WNOHANG);
    if (ended == fPid) {
      // A child ended by a signal records -1.
      fExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0) return std::nullopt;
    // Pipes at their end leave nothing to wait on; the child is about to go.
    if (!Pump(std::min(left, std::chrono::milliseconds(20))))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // What the child wrote before it ended is still in the pipes.
  for (int round = 0; round < 50 && Pump(std::chrono::milliseconds(100)); ++round) {
  }
  return fExitCode;
}

void TChildProcess::Signal(int signal) {
  if (!fExitCode && fPid > 0) ::kill(fPid, signal);
}

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input, std::chrono::milliseconds timeout) {
  TChildProcess child(program, arguments, input);
  TRunResult result;
  result.ExitCode = child.Wait(timeout);
  result.Output = child.Output();
  result.Errors = child.Errors();
  return result;
}
