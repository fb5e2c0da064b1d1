// sv_blackbox_env.h — the real server for the scripted client's tests: talvds on 127.0.0.1 on an
// ephemeral port in the build's game root, waited for until its map runs.
#pragma once
#include <string>
#include <vector>
#include "blackbox.h"

// Starts the server with args after the address and port (maxplayers, map, ...) and input on its
// standard input; the port it took once the map runs, 0 when it never said.
inline int Blackbox_StartGameServer(BlackboxChild *server, const std::vector<std::string> &args,
	const std::string &input = "")
{
	BlackboxRun run;
	run.input = input;
	run.args = { "+ip", "127.0.0.1", "+port", "0" };
	run.args.insert(run.args.end(), args.begin(), args.end());
	run.env = { std::string("TALVEX_BASEDIR=") + TALVEX_GAMEROOT };
	run.timeout = 60.0;
	Blackbox_Start(run, server);
	const int port = Blackbox_ServerPort(server);
	Blackbox_WaitForLine(server, "player server started");
	return port;
}
