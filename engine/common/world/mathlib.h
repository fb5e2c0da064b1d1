// mathlib.h — vectors, angles, bounds, quaternions and affine transforms. Every result is the
// same float on x86-64 and i386: the arithmetic is SSE on both, and the functions whose libm
// results differ between the two (atan2, acos) are computed here.
#pragma once
#include <math.h>
#include "talvex_types.h"

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

extern const vec3_t vec3_origin;
extern const matrix3x4 matrix3x4_identity;
extern const matrix4x4 matrix4x4_identity;

inline float DotProduct(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void VectorCopy(const float *in, float *out) { out[0] = in[0], out[1] = in[1], out[2] = in[2]; }
inline void VectorSet(float *v, float x, float y, float z) { v[0] = x, v[1] = y, v[2] = z; }
inline void VectorClear(float *v) { v[0] = v[1] = v[2] = 0.0f; }
inline void VectorAdd(const float *a, const float *b, float *out)
{
	out[0] = a[0] + b[0], out[1] = a[1] + b[1], out[2] = a[2] + b[2];
}
inline void VectorSubtract(const float *a, const float *b, float *out)
{
	out[0] = a[0] - b[0], out[1] = a[1] - b[1], out[2] = a[2] - b[2];
}
inline void VectorScale(const float *in, float scale, float *out)
{
	out[0] = in[0] * scale, out[1] = in[1] * scale, out[2] = in[2] * scale;
}
// out = a + scale * b
inline void VectorMA(const float *a, float scale, const float *b, float *out)
{
	out[0] = a[0] + scale * b[0], out[1] = a[1] + scale * b[1], out[2] = a[2] + scale * b[2];
}
inline void CrossProduct(const float *a, const float *b, float *out)
{
	out[0] = a[1] * b[2] - a[2] * b[1];
	out[1] = a[2] * b[0] - a[0] * b[2];
	out[2] = a[0] * b[1] - a[1] * b[0];
}
inline bool VectorCompare(const float *a, const float *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
inline float VectorLength(const float *v) { return sqrtf(DotProduct(v, v)); }

// Angle wrapping and directions. Angles are pitch, yaw, roll in degrees.
float anglemod(float a); // into 0 .. 360 in steps of 1/65536 of a turn; 0 for huge or NaN angles
void SinCos(float radians, float *sine, float *cosine);
// A positive pitch looks down. Any output may be NULL.
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
// The pitch of the direction with up positive, pitch and yaw in 0 .. 360, roll 0.
void VectorAngles(const float *forward, float *angles);
float rsqrt(float number); // the fast inverse square root; 0 for 0
// atan2 and acos in double, the same bits on both architectures (the libm ones are not).
double Q_atan2(double y, double x);
double Q_acos(double x);

// Quaternions (x, y, z, w); AngleQuaternion takes radians about x, y, z.
void AngleQuaternion(const vec3_t angles, vec4_t q);
// May negate q in place (the shorter way round).
void QuaternionSlerp(const vec4_t p, vec4_t q, float t, vec4_t out);

// Bounds: the empty box is 999999 .. -999999.
void ClearBounds(vec3_t mins, vec3_t maxs);
void AddPointToBounds(const vec3_t point, vec3_t mins, vec3_t maxs);
bool BoundsIntersect(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2); // touching counts
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs);

// Transforms: columns 0-2 the rotation times the scale, column 3 the translation. An entity's
// rotation columns are its forward, left and up vectors.
void Matrix3x4_CreateFromEntity(matrix3x4 out, const vec3_t angles, const vec3_t origin, float scale);
void Matrix4x4_CreateFromEntity(matrix4x4 out, const vec3_t angles, const vec3_t origin, float scale);
void Matrix3x4_FromOriginQuat(matrix3x4 out, const vec4_t quaternion, const vec3_t origin);
void Matrix3x4_ConcatTransforms(matrix3x4 out, const matrix3x4 in1, const matrix3x4 in2); // in1 x in2
void Matrix4x4_ConcatTransforms(matrix4x4 out, const matrix4x4 in1, const matrix4x4 in2); // row 3 unwritten
void Matrix3x4_VectorTransform(const matrix3x4 in, const float *v, float *out);
void Matrix4x4_VectorTransform(const matrix4x4 in, const float *v, float *out);
void Matrix4x4_VectorITransform(const matrix4x4 in, const float *v, float *out); // inverse of a rigid transform
void Matrix3x4_OriginFromMatrix(const matrix3x4 in, float *out);
void Matrix3x4_TransformPositivePlane(const matrix3x4 in, const vec3_t normal, float d, vec3_t out, float *dist);
void Matrix4x4_TransformPositivePlane(const matrix4x4 in, const vec3_t normal, float d, vec3_t out, float *dist);
void Matrix4x4_Invert_Simple(matrix4x4 out, const matrix4x4 in); // rotation times a uniform scale
void Matrix4x4_ConvertToEntity(const matrix4x4 in, vec3_t angles, vec3_t origin);
