// The server's registration: defaults a fresh server runs with, flags that matter, commands.
#include "sv_test_env.h"

// Compares cvars, commands and opcode name tables with literal values, so a changed default or a
// shifted table entry fails here. The defaults are read as ServerEnv leaves them, some through
// their convar pointers and some by name. Cvars are shared by the tests of the process, so the one
// that pretends a map is running sets that state back at its end.
static testing::Environment *const env = testing::AddGlobalTestEnvironment(new ServerEnv);

TEST(ServerInit, FreshDefaults)
{
	// Pairing pointer and name catches a pointer tied to the wrong cvar; the two can differ, as
	// with sv_lighting_modulate and "r_lighting_modulate".
	const struct { convar_t *var; const char *name, *value; } cases[] = {
		{ sv_maxclients, "maxplayers", "1" }, { public_server, "public", "0" },
		{ sv_timeout, "sv_timeout", "100" }, { clockwindow, "clockwindow", "0.5" },
		{ hostname, "hostname", "unnamed" }, { sv_pausable, "pausable", "1" },
		{ sv_edgefriction, "edgefriction", "2" }, { sv_footsteps, "mp_footsteps", "1" },
		{ sv_lighting_modulate, "r_lighting_modulate", "0.6" }, { mp_logfile, "mp_logfile", "1" },
		{ sv_password, "sv_password", "" }, { rcon_password, "rcon_password", "" },
	};
	for (const auto &c : cases) {
		// A null pointer has to stop the test here, as the next lines read through it.
		ASSERT_TRUE(c.var) << c.name;
		EXPECT_STREQ(c.var->name, c.name);
		EXPECT_STREQ(c.var->string, c.value) << c.name;
	}
	EXPECT_STREQ(Cvar_VariableString("protocol"), "48");
	EXPECT_STREQ(Cvar_VariableString("port"), "27015");
	EXPECT_STREQ(Cvar_VariableString("gamedir"), "zirov");
	EXPECT_STREQ(Cvar_VariableString("bannedcfgfile"), "banned.cfg");
	EXPECT_STREQ(Cvar_VariableString("listipcfgfile"), "listip.cfg");
	EXPECT_STREQ(sv_allow_godmode->description, "allow players to be a god when sv_cheats is \"1\"");
	// The buffer's size is kept in bits, hence the factor of 8.
	EXPECT_EQ(net_message.nDataBits, NET_MAX_MESSAGE * 8);

	for (const char *cmd : { "log", "logaddress", "banid", "listid", "removeid", "writeid", "addip",
		     "listip", "removeip", "writeip" })
		EXPECT_TRUE(Cmd_Exists(cmd)) << cmd;
}

TEST(ServerInit, ProtectedAndLatched)
{
	EXPECT_TRUE(Contains(Test_Command("protocol 47"), "protocol is write protected.\n"));
	EXPECT_STREQ(Cvar_VariableString("protocol"), "48");

	// While a map runs, the game-mode settings wait for the next one.
	Cvar_Get("host_serverstate", "0", 0, "");
	Cvar_Set("host_serverstate", "1");
	for (convar_t *var : { deathmatch, coop, teamplay, skill, sv_maxclients }) {
		// A copy is taken because the command could replace the cvar's own string.
		const std::string old = var->string;
		const std::string out = Test_Command(std::string(var->name) + " 3");
		EXPECT_TRUE(Contains(out, std::string(var->name) + " will be changed upon restarting.\n")) << out;
		EXPECT_EQ(var->string, old) << var->name;
	}
	Cvar_Set("host_serverstate", "0");
}

TEST(Protocol, OpcodeNames)
{
	const struct { int number; const char *name; } svc[] = {
		{ svc_bad, "svc_bad" }, { svc_print, "svc_print" }, { svc_setpause, "svc_setpause" },
		{ svc_serverinfo, "svc_serverinfo" }, { svc_resourcelist, "svc_resourcelist" },
		{ svc_director, "svc_director" }, { svc_querycvarvalue2, "svc_querycvarvalue2" },
		{ svc_unused63, "svc_unused63" },
	};
	for (const auto &c : svc)
		EXPECT_STREQ(svc_strings[c.number], c.name);
	// Slots past the last engine message must stay null up to 255.
	for (int i = svc_lastmsg + 1; i < 256; i++)
		EXPECT_EQ(svc_strings[i], nullptr) << i; // the game's user messages
	EXPECT_STREQ(clc_strings[clc_move], "clc_move");
	// Checking the last opcode shows that the table reaches as far as the enum.
	EXPECT_STREQ(clc_strings[clc_lastmsg], "clc_requestcvarvalue2");
}
