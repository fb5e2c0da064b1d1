// Build identity: the build number from the compile date, the platform and the revision.
#include "common.h"

static const char *const mon[12] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
static const char mond[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

// date is the compiler's "Mmm dd yyyy"; 1 April 2015 is build 0.
int Q_buildnum_date(const char *date)
{
	int m = 0, d = 0;
	while (m < 11 && Q_strnicmp(date, mon[m], 3)) {
		d += mond[m];
		m++;
	}
	d += Q_atoi(date + 4) - 1;
	const int y = Q_atoi(date + 7);
	d += (int)((y - 1901) * 365.25);
	if (y % 4 == 0 && m >= 2)
		d++;
	return d - 41728;
}

int Q_buildnum(void)
{
	static int b;
	if (!b)
		b = Q_buildnum_date(__DATE__);
	return b;
}

const char *Q_buildos(void)
{
	return "Linux";
}

const char *Q_buildarch(void)
{
#if defined(__x86_64__)
	return "amd64";
#elif defined(__i386__)
	return "i386";
#else
#error "unsupported processor"
#endif
}

const char *Q_buildcommit(void)
{
	return TALVEX_COMMIT;
}
