// The tokenizer of every script and description file. The first byte picks the token size; the
// rest is the text, read token by token to its end. Each call must move forward, stay inside the
// text and leave a terminated token that fits its buffer (sized exactly, so that a write past it
// is caught).
#include <stdlib.h>
#include <string.h>
#include "common.h"
#include "fuzz_env.h"

static const int token_sizes[] = { 1, 2, 3, 8, 64, 256, 1024 };

void FuzzParse_Init(void)
{
}

int FuzzParse_Run(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const int tokensize = token_sizes[data[0] % (sizeof(token_sizes) / sizeof(token_sizes[0]))];
	char *text = (char *)malloc(size);
	char *token = (char *)malloc(tokensize);
	memcpy(text, data + 1, size - 1);
	text[size - 1] = '\0';
	const char *end = text + strlen(text);

	char *p = text;
	while (p) {
		char *next = COM_ParseFile(p, token, tokensize);
		if (strnlen(token, tokensize) >= (size_t)tokensize)
			abort();
		if (next && (next <= p || next > end))
			abort();
		p = next;
	}
	free(token);
	free(text);
	return 0;
}

FUZZ_ENTRY(Parse)
