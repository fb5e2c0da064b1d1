// blackbox.h — runs the built server as a child process and collects what it printed.
#pragma once
#include <gtest/gtest.h>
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

// A server started by Blackbox_Start: what it printed so far is in result.
struct BlackboxChild
{
	int pid = -1;
	int out = -1, err = -1; // read ends of its output, -1 once closed
	double deadline = 0;    // monotonic seconds at which it is killed
	int signal_after_output = 0;
	std::string signal_when;
	std::function<void(int pid, const std::string &out)> watch;
	BlackboxResult result { -1, "", "" };
};

// Starts the server on the calling thread, writes run.input and closes its standard input.
void Blackbox_Start(const BlackboxRun &run, BlackboxChild *child);
// Reads its output until standard output holds a whole line that contains `prefix`; returns what
// follows the prefix on that line, or "" when the output ended or the deadline passed first.
std::string Blackbox_WaitForLine(BlackboxChild *child, const std::string &prefix);
// Reads the rest of its output (killing it at the deadline) and reaps it.
BlackboxResult Blackbox_Finish(BlackboxChild *child);
// Start and finish in one.
BlackboxResult Blackbox_Run(const BlackboxRun &run);
// The UDP port the server reports after "Server IP address: " (it is started with "+port 0"),
// or 0 when it printed none.
int Blackbox_ServerPort(BlackboxChild *child);
// A fresh directory under $TMPDIR (or /tmp). Its owner removes it with Blackbox_RemoveDir; one
// still there when the process exits is removed then (a death test's child never runs TearDown).
std::string Blackbox_TempDir(const char *tag);
// Removes the directory and everything in it.
void Blackbox_RemoveDir(const std::string &path);
void Blackbox_WriteFile(const std::string &path, const std::string &data);
std::string Blackbox_ReadFile(const std::string &path);
// Runs fn with standard output sent to a file and returns what it printed.
std::string Blackbox_CaptureStdout(const std::function<void()> &fn);

// A test whose temporary directories are removed when it ends.
class TempDirTest : public testing::Test
{
protected:
	std::string TempDir(const char *tag)
	{
		dirs.push_back(Blackbox_TempDir(tag));
		return dirs.back();
	}
	void TearDown() override
	{
		for (const auto &d : dirs)
			Blackbox_RemoveDir(d);
		dirs.clear();
	}

private:
	std::vector<std::string> dirs;
};
