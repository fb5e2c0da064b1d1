// sv_lightstyle.cpp — the server's light-style patterns: one letter a tenth of a second, 'a'
// dark, 'm' normal, 'z' bright.
#include "sv_lightstyle.h"

void SV_SetLightStyle(int style, const char *pattern, float time)
{
	lightstyle_t *ls = &sv.lightstyles[style];
	ls->time = time;
	if (!pattern) {
		ls->length = 0;
		return;
	}
	Q_strncpy(ls->pattern, pattern, sizeof(ls->pattern));
	ls->length = Q_strlen(ls->pattern);
	for (int i = 0; i < ls->length; i++)
		ls->map[i] = (float)(ls->pattern[i] - 'a');
	// while the map loads, the sign-on carries the styles
	if (sv.state != ss_active)
		return;
	BF_WriteByte(&sv.reliable_datagram, svc_lightstyle);
	BF_WriteByte(&sv.reliable_datagram, style);
	BF_WriteString(&sv.reliable_datagram, ls->pattern);
	BF_WriteFloat(&sv.reliable_datagram, ls->time);
}
