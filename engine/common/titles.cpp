// titles.cpp — text trimming for title and script lines.
#include "crtlib.h"

static qboolean TrimSpace_IsBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void TrimSpace(const char *source, char *dest)
{
	while (*source && TrimSpace_IsBlank(*source))
		source++;
	size_t len = Q_strlen(source);
	while (len > 0 && TrimSpace_IsBlank(source[len - 1]))
		len--;
	Q_strncpy(dest, source, len + 1);
}
