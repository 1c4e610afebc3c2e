/*
 * Writes the script to a temp folder, runs it through popen's shell and collects its standard
 * output; the folder lives until the function returns, so the script file outlasts the run.
 */
#include "support/Python.h"

#include <stdio.h>
#include <sys/wait.h>

#include "support/TempFolder.h"

namespace {

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: a'b becomes 'a'\''b'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::optional<std::string> runPython(const std::string& script,
                                     const std::vector<std::string>& args) {
  TempFolder folder;
  std::string command = "/usr/bin/python3 " + shellQuoted(folder.write("script.py", script));
  for (const auto& arg : args) command.append(" ").append(shellQuoted(arg));
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}
