// talvex_types.h — the basic types shared by the engine and game code.
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h> // static_assert
#endif

typedef unsigned char byte;
typedef uint16_t word;
typedef uint32_t dword;
typedef unsigned int uint;
typedef int qboolean;
typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];
typedef vec_t matrix3x4[3][4]; // row-major, translation in column 3
typedef vec_t matrix4x4[4][4];
typedef char string[256]; // names and paths
typedef byte *poolhandle_t; // a named memory pool of the engine

#define MAX_STRING 256
#define MAX_SYSPATH 1024
#define MAX_VA_STRING 1024

// A layout check of a record shared with game code or kept in a file.
#define TALV_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

// Entry points of the game library: C linkage, exported from a library built with hidden visibility.
#ifdef __cplusplus
#define TALV_EXTERN_C extern "C"
#else
#define TALV_EXTERN_C extern
#endif

// TALV_PRINTF(fmt, args) has the compiler check the calls of a printf-style function: fmt is the
// number of its format parameter, args that of its first variadic one. TALV_NORETURN marks a
// function that never returns.
#ifdef __GNUC__
#define TALV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#define TALV_NORETURN __attribute__((noreturn))
#define TALV_EXPORT __attribute__((visibility("default")))
#else
#define TALV_PRINTF(fmt, args)
#define TALV_NORETURN
#define TALV_EXPORT
#endif
