// common.cpp — the engine-wide records, the tokenizer that reads every script, entity lump and
// definition file, and path slash fixing.
#include "common.h"

host_parm_t host;
sysinfo_t SI;

// Braces, parentheses, the single quote and the comma are tokens of their own.
static qboolean COM_IsSingleChar(char c)
{
	return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'' || c == ',';
}

// Bytes 0x80-0xFF are ordinary characters, never blanks.
static qboolean COM_IsBlank(char c)
{
	return (byte)c <= ' ';
}

char *COM_ParseFile(char *data, char *token, int size)
{
	if (!token || size <= 0)
		return NULL;
	*token = '\0';
	if (!data)
		return NULL;

	// The whole token is consumed; only what fits is kept.
	int len = 0;
	auto put = [&](char c) {
		if (len + 1 < size)
			token[len++] = c;
	};

	for (;;) {
		for (; COM_IsBlank(*data); data++)
			if (!*data)
				return NULL;
		if (data[0] != '/' || data[1] != '/')
			break;
		while (*data && *data != '\n')
			data++;
	}

	if (*data == '"') {
		for (data++; *data && *data != '"'; data++) {
			if (data[0] == '\\' && data[1] == '"')
				data++;
			put(*data);
		}
		token[len] = '\0';
		return *data ? data + 1 : data;
	}

	if (COM_IsSingleChar(*data)) {
		put(*data);
		token[len] = '\0';
		return data + 1;
	}

	for (; !COM_IsBlank(*data) && !COM_IsSingleChar(*data); data++)
		put(*data);
	token[len] = '\0';
	return data;
}

void COM_FixSlashes(char *pname)
{
	for (; *pname; pname++)
		if (*pname == '\\')
			*pname = '/';
}
