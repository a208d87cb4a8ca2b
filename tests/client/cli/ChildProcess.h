#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A program started for a test with its standard streams on pipes. Every wait is
// bounded; the destructor kills a child that still runs.
class TChildProcess {
 public:
  TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& input = "");
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // The next whole line of standard error, or nullopt when none came in time.
  std::optional<std::string> ReadErrorLine(std::chrono::milliseconds timeout);
  // The exit code once the child has ended, or nullopt when it ran past timeout
  // (-1 for a child ended by a signal). Collects the output meanwhile.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int signal);

  const std::string& Output() const { return fOutput; }
  const std::string& Errors() const { return fErrors; }

 private:
  // Reads what is there within timeout; false once both pipes are at their end.
  bool Pump(std::chrono::milliseconds timeout);

  pid_t fPid = -1;
  int fOut = -1;
  int fErr = -1;
  std::string fOutput;
  std::string fErrors;
  std::size_t fErrorsTaken = 0;
  std::optional<int> fExitCode;
};

// The outcome of a program run to its end.
struct TRunResult {
  std::optional<int> ExitCode;  // nullopt: still running after the bound, then killed
  std::string Output;
  std::string Errors;
};

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
