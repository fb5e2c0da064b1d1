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
};

BlackboxResult Blackbox_Run(const BlackboxRun &run);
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
