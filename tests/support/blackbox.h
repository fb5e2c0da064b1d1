// blackbox.h — runs the built server as a child process and collects what it printed.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct BlackboxResult
{
	int exit_code;     // -1 when killed by the timeout or a signal
	std::string out;   // standard output
	std::string err;   // standard error
};

struct BlackboxRun
{
	std::vector<std::string> args;                 // without the program name
	std::vector<std::string> env;                  // extra "NAME=value" entries
	std::string input;                             // written to standard input, then closed
	std::string workdir;                           // the child's current directory when set
	double timeout = 20.0;                         // seconds before the child is killed
	int signal_after_output = 0;                   // send this signal once `signal_when` was printed
	std::string signal_when;
	long stack_limit = 0;                          // bytes: the child's stack limit when set
	// Called with the child's pid and its standard output so far after every read, and at
	// least every 100 ms; it may look at /proc/<pid> or signal the child.
	std::function<void(int pid, const std::string &out)> watch;
};

BlackboxResult Blackbox_Run(const BlackboxRun &run);
// A fresh directory under the test's temporary root; removed by nobody (CI machines are fresh).
std::string Blackbox_TempDir(const char *tag);
void Blackbox_WriteFile(const std::string &path, const std::string &data);
std::string Blackbox_ReadFile(const std::string &path);
// Runs fn with standard output sent to a file and returns what it printed.
std::string Blackbox_CaptureStdout(const std::function<void()> &fn);
