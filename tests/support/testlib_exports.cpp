// A library for the loader's tests, built with every symbol visible. Besides plain functions it
// holds an alias (two names, one address), a weak function, a name of 300 characters, an object,
// a call into libc (an undefined symbol), a name that only looks decorated and one that the test
// makes decorated in its copy of the file ("__" becomes "@@", which no assembler would take).
// The 5000 numbered functions take the table well past the old limit of 4096 names.
#include <unistd.h>

#define TL_FUNC(n) int testlib_many_##n(void) { return n; }
#define TL_1(p) TL_FUNC(p##0) TL_FUNC(p##1) TL_FUNC(p##2) TL_FUNC(p##3) TL_FUNC(p##4) \
	TL_FUNC(p##5) TL_FUNC(p##6) TL_FUNC(p##7) TL_FUNC(p##8) TL_FUNC(p##9)
#define TL_10(p) TL_1(p##0) TL_1(p##1) TL_1(p##2) TL_1(p##3) TL_1(p##4) TL_1(p##5) TL_1(p##6) \
	TL_1(p##7) TL_1(p##8) TL_1(p##9)
#define TL_100(p) TL_10(p##0) TL_10(p##1) TL_10(p##2) TL_10(p##3) TL_10(p##4) TL_10(p##5) \
	TL_10(p##6) TL_10(p##7) TL_10(p##8) TL_10(p##9)

#define TL_LONG_NAME "testlib_long_" \
	"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" \
	"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb" \
	"ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"

extern "C" {

int testlib_one(void) { return 1; }
int testlib_two(void) { return 2; }
int testlib_alias(void) __attribute__((alias("testlib_one")));
__attribute__((weak)) int testlib_weak(void) { return 3; }
int testlib_data = 4;
int testlib_pid(void) { return (int)getpid(); }
int testlib_long(void) __asm__("\"" TL_LONG_NAME "\"");
int testlib_long(void) { return 5; }
int Plain(void) { return 6; }
int testlib_decorated(void) __asm__("\"?Plain__YAXXZ\"");
int testlib_decorated(void) { return 7; }
int testlib_lonely(void) __asm__("\"?Lonely\"");
int testlib_lonely(void) { return 8; }

TL_100(1) TL_100(2) TL_100(3) TL_100(4) TL_100(5)
}
