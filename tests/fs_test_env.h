// fs_test_env.h — the filesystem over a temporary root: the engine pool and console once per
// process, a fresh root directory as the working directory per test, and builders for the
// archive fixtures (PAK and WAD images made byte by byte).
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "base_cmd.h"
#include "blackbox.h"
#include "engine_env.h"
#include "cmd.h"
#include "cvar.h"
#include "filesystem.h"

inline void FsTest_InitEngine(void)
{
	static bool done;
	if (done)
		return;
	done = true;
	host.mempool = Mem_AllocPool("Zone Engine");
	host.developer = 5; // notes too: several checks read them
	BaseCmd_Init();
	Cmd_Init();
	Cvar_Init();
}

// A root directory holding game directories, removed after the test; Start runs the engine's
// filesystem start-up on it.
class FsRoot : public TempDirTest
{
protected:
	std::string root;
	std::vector<std::string> args { "talvds" };
	std::vector<char *> argv;
	bool started = false;

	// The working directory the process started in, to go back to before the root is removed.
	static const std::string &StartDir(void)
	{
		static std::string dir;
		char buf[4096];
		if (dir.empty() && getcwd(buf, sizeof(buf)))
			dir = buf;
		return dir;
	}

	void SetUp() override
	{
		FsTest_InitEngine();
		StartDir();
		root = TempDir("fs");
		ASSERT_EQ(chdir(root.c_str()), 0);
		Q_strncpy(host.rootdir, root.c_str(), sizeof(host.rootdir));
		host.rodir[0] = 0;
		host.type = HOST_DEDICATED;
	}

	void TearDown() override
	{
		if (started)
			FS_Shutdown();
		started = false;
		EXPECT_EQ(chdir(StartDir().c_str()), 0);
		TempDirTest::TearDown();
	}

	void Write(const std::string &path, const std::string &data) { Blackbox_WriteFile(root + "/" + path, data); }
	std::string Read(const std::string &path) { return Blackbox_ReadFile(root + "/" + path); }
	bool Exists(const std::string &path)
	{
		struct stat st;
		return stat((root + "/" + path).c_str(), &st) == 0;
	}
	void MakeDir(const std::string &path) { Write(path + "/.keep", ""); }

	// FS_Init with `module` as the module name and `args` as the command line.
	void Init(const char *module = "zirov")
	{
		argv.clear();
		for (auto &a : args)
			argv.push_back(a.data());
		host.argc = (int)argv.size();
		host.argv = argv.data();
		Q_strncpy(SI.ModuleName, module, sizeof(SI.ModuleName));
		FS_Init();
		started = true;
	}

	// The start-up of the host: FS_Init, then FS_LoadGameInfo(NULL).
	void Start(const char *module = "zirov")
	{
		Init(module);
		FS_LoadGameInfo(NULL);
	}

	void Restart(const char *module = "zirov")
	{
		if (started)
			FS_Shutdown();
		started = false;
		Start(module);
	}
};


inline void FsTest_Put32(std::string &out, int32_t v)
{
	out.append((const char *)&v, 4); // the formats are little-endian, as the hosts are
}

inline void FsTest_Set32(std::string &out, size_t at, int32_t v)
{
	memcpy(&out[at], &v, 4);
}

struct PakEntry
{
	std::string name;
	std::string data;
};

// Header, the data of every entry, then the directory.
inline std::string FsTest_MakePak(const std::vector<PakEntry> &entries)
{
	std::string out = "PACK";
	FsTest_Put32(out, 0);
	FsTest_Put32(out, 0);
	std::vector<int32_t> offsets;
	for (const auto &e : entries) {
		offsets.push_back((int32_t)out.size());
		out += e.data;
	}
	FsTest_Set32(out, 4, (int32_t)out.size());
	FsTest_Set32(out, 8, (int32_t)(entries.size() * 64));
	for (size_t i = 0; i < entries.size(); i++) {
		std::string name = entries[i].name.substr(0, 56);
		name.resize(56, '\0');
		out += name;
		FsTest_Put32(out, offsets[i]);
		FsTest_Put32(out, (int32_t)entries[i].data.size());
	}
	return out;
}

struct WadLump
{
	std::string name;
	int type;
	std::string data;
	int img_type = 0;
};

// Header, the lump data, then the lump table.
inline std::string FsTest_MakeWad(const std::vector<WadLump> &lumps, const char *ident = "WAD3")
{
	std::string out = ident;
	FsTest_Put32(out, (int32_t)lumps.size());
	FsTest_Put32(out, 0);
	std::vector<int32_t> offsets;
	for (const auto &l : lumps) {
		offsets.push_back((int32_t)out.size());
		out += l.data;
	}
	FsTest_Set32(out, 8, (int32_t)out.size());
	for (size_t i = 0; i < lumps.size(); i++) {
		FsTest_Put32(out, offsets[i]);
		FsTest_Put32(out, (int32_t)lumps[i].data.size());
		FsTest_Put32(out, (int32_t)lumps[i].data.size());
		out += (char)lumps[i].type;
		out += (char)0;
		out += (char)lumps[i].img_type;
		out += (char)0;
		std::string name = lumps[i].name.substr(0, 16);
		name.resize(16, '\0');
		out += name;
	}
	return out;
}
