// Helpers for tests: scratch directories, small files, and running the real
// executable as a bounded child process.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system temp dir, removed when it goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file (creating directories) below the directory; returns its full path.
  std::string write(const std::string& relpath, const std::string& contents) const;
  std::string read(const std::string& relpath) const;
  bool exists(const std::string& relpath) const;

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;    // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs a program with arguments, feeding stdin_text to it, and kills it
// after timeout_seconds. cwd may be empty.
RunResult RunProcess(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& stdin_text = "", double timeout_seconds = 20,
                     const std::string& cwd = "");

// Reads a whole file; "" when it cannot be opened.
std::string ReadFile(const std::string& path);

// Starts the core modules in-process as the host's start-up does up to the
// file system, from nothing (Host_ResetCore first, so no command, alias,
// variable or flag of an earlier case remains): argument table (args[0]
// should be ""), hunk of hunk_bytes,
// command buffers, commands, variables, `developer`/`logfile`/`path`.
// host_initialized is set to `initialized`, so Host_Error throws
// host_abort_t when true and is fatal when false. Console output is
// captured (see Prints). The file system is left to the test.
void CoreInit(const std::vector<std::string>& args = {""}, int hunk_bytes = 8 << 20, bool initialized = true);
// Everything printed through Com_Print since CoreInit or the last ClearPrints.
const std::string& Prints();
void ClearPrints();
// Runs text through the main buffer; returns what it printed.
std::string Exec(const std::string& text);
// A command handler that records the words of every call it gets, and the
// record (the test clears it).
void Record_f();
std::vector<std::vector<std::string>>& RecordedCalls();

}  // namespace testsupport
