// mathlib.cpp — vectors, angles, bounds, quaternions and affine transforms.
#include "mathlib.h"
#include <string.h>

// Computes directions, rotations, bounds and rigid transforms for callers that pass in their own
// output arrays; nothing here keeps mutable state. Entity angles are pitch, yaw and roll in
// degrees, and matrices hold the rotated axes in columns 0 to 2 with the translation in column 3.
// Every inverse trigonometric result comes from Q_atan2, directly or through Q_acos. The 4x4
// functions mostly reuse the 3x4 work and treat row 3 as 0 0 0 1.
const vec3_t vec3_origin = { 0.0f, 0.0f, 0.0f };
const matrix3x4 matrix3x4_identity = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } };
const matrix4x4 matrix4x4_identity = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 0, 1 } };

// Wraps an angle into 0 up to but not including 360, cut to 1/65536 of a turn. The negated
// comparison below also sends NaN to 0.
float anglemod(float a)
{
	const float steps = a * (65536.0f / 360.0f);
	// a conversion out of the int range is undefined; the hardware's answer would wrap to 0 anyway
	if (!(fabsf(steps) < 2147483648.0f))
		return 0.0f;
	// The mask wraps negative steps too: -90 gives -16384, which becomes 49152, or 270 degrees.
	return (360.0f / 65536.0f) * (float)((int)steps & 65535);
}

void SinCos(float radians, float *sine, float *cosine)
{
	// sinf and cosf give the same bits on both architectures; sincosf is not checked to
	*sine = sinf(radians);
	*cosine = cosf(radians);
}

// The conversion to radians is done in double and rounded to float once, just before the sine and
// cosine.
static void AnglesSinCos(const vec3_t angles, float *s, float *c)
{
	for (int i = 0; i < 3; i++)
		SinCos((float)(angles[i] * (M_PI / 180.0)), &s[i], &c[i]);
}

// Any output may be null. Zero angles give forward +x, right -y and up +z; a positive pitch tilts
// forward down.
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up)
{
	float s[3], c[3];
	AnglesSinCos(angles, s, c);
	const float sp = s[0], cp = c[0], sy = s[1], cy = c[1], sr = s[2], cr = c[2];
	if (forward)
		VectorSet(forward, cp * cy, cp * sy, -sp);
	if (right)
		VectorSet(right, -sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp);
	if (up)
		VectorSet(up, cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
}

// One added turn is enough because Q_atan2 stays within -pi to pi. A tiny negative angle can round
// to 360 itself in the float result.
static float Degrees0To360(double radians)
{
	double degrees = radians * 180.0 / M_PI;
	if (degrees < 0.0)
		degrees += 360.0;
	return (float)degrees;
}

// Pitch is positive for an upward vector, the opposite of AngleVectors: (1, 0, 1) gives 45 and (1,
// 0, -1) gives 315. Negate it before passing the angles there.
void VectorAngles(const float *forward, float *angles)
{
	if (!angles)
		return;
	if (!forward) {
		VectorClear(angles);
		return;
	}
	float pitch, yaw;
	// A vertical vector has no heading, so yaw is set to 0. The zero vector lands here as well and
	// gets pitch 270.
	if (forward[0] == 0.0f && forward[1] == 0.0f) {
		yaw = 0.0f;
		pitch = forward[2] > 0.0f ? 90.0f : 270.0f;
	} else {
		yaw = Degrees0To360(Q_atan2(forward[1], forward[0]));
		const double flat = sqrt((double)forward[0] * forward[0] + (double)forward[1] * forward[1]);
		pitch = Degrees0To360(Q_atan2(forward[2], flat));
	}
	VectorSet(angles, pitch, yaw, 0.0f);
}

float rsqrt(float number)
{
	// Without this test zero would give a huge finite number.
	if (number == 0.0f)
		return 0.0f;
	int32_t bits;
	memcpy(&bits, &number, sizeof bits);
	// Shifting the float's bits halves its exponent and the subtraction negates it, a first guess
	// at 1/sqrt(number). For 4 the guess is about 0.4831.
	bits = 0x5f3759df - (bits >> 1);
	float y;
	memcpy(&y, &bits, sizeof y);
	const float half = number * 0.5f;
	// One Newton step refines the guess: for 4 it becomes about 0.4992.
	return y * (1.5f - half * y * y);
}

// atan of 0 <= t <= 1: two half-angle steps bring t below tan(pi/16), where the series
// converges past double precision in 15 terms.
static double AtanUnit(double t)
{
	// For t = 1 the steps give 0.4142 and then 0.1989.
	for (int i = 0; i < 2; i++)
		t = t / (1.0 + sqrt(1.0 + t * t));
	const double t2 = t * t;
	double term = t, sum = t;
	// term holds the bare signed power of t; the division by n goes into the sum alone, so the
	// next power starts undivided.
	for (int n = 3; n <= 29; n += 2) {
		term *= -t2;
		sum += term / n;
	}
	// Undoes the two halvings of the angle.
	return 4.0 * sum;
}

double Q_atan2(double y, double x)
{
	if (isnan(x) || isnan(y))
		return x + y;
	double ax = fabs(x), ay = fabs(y);
	// Handled apart because 0/0 would be NaN; the signs of the zeros still choose between 0 and pi
	// and the sign of the result.
	if (ax == 0.0 && ay == 0.0)
		return copysign(signbit(x) ? M_PI : 0.0, y);
	if (isinf(ax) || isinf(ay)) { // only the directions of the infinite ones count
		ax = isinf(ax) ? 1.0 : 0.0;
		ay = isinf(ay) ? 1.0 : 0.0;
	}
	// Dividing the smaller by the larger keeps the argument within 0 to 1, as AtanUnit needs;
	// steeper angles use the complement. For y = 1, x = -1 this gives pi/4, which the next step
	// mirrors to 3pi/4.
	double a = ay <= ax ? AtanUnit(ay / ax) : M_PI / 2 - AtanUnit(ax / ay);
	if (x < 0.0)
		a = M_PI - a;
	return copysign(a, y);
}

double Q_acos(double x)
{
	if (!(fabs(x) <= 1.0))
		return NAN;
	// The factored form keeps precision near 1 and -1, where 1 - x * x would lose digits.
	return Q_atan2(sqrt((1.0 - x) * (1.0 + x)), x);
}

// Unlike the entity angles, these are radians about x, y and z in that order. The quaternion
// stores w last.
void AngleQuaternion(const vec3_t angles, vec4_t q)
{
	float s[3], c[3];
	for (int i = 0; i < 3; i++)
		SinCos(angles[i] * 0.5f, &s[i], &c[i]);
	q[0] = s[0] * c[1] * c[2] - c[0] * s[1] * s[2];
	q[1] = c[0] * s[1] * c[2] + s[0] * c[1] * s[2];
	q[2] = c[0] * c[1] * s[2] - s[0] * s[1] * c[2];
	q[3] = c[0] * c[1] * c[2] + s[0] * s[1] * s[2];
}

// May negate q in place, so the caller's second quaternion can change sign.
void QuaternionSlerp(const vec4_t p, vec4_t q, float t, vec4_t out)
{
	float apart = 0.0f, together = 0.0f;
	for (int i = 0; i < 4; i++) {
		apart += (p[i] - q[i]) * (p[i] - q[i]);
		together += (p[i] + q[i]) * (p[i] + q[i]);
	}
	// q and -q are the same rotation; taking the nearer one makes the blend follow the shorter
	// arc.
	if (apart > together)
		for (int i = 0; i < 4; i++)
			q[i] = -q[i];

	const float cosom = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
	vec4_t result;
	if (1.0f + cosom > 0.000001f) {
		float sclp = 1.0f - t, sclq = t;
		// For almost equal inputs sinom nears zero, so the plain linear weights stay in use
		// instead of a division by it.
		if (1.0f - cosom > 0.000001f) {
			const float omega = (float)Q_acos(cosom);
			const float sinom = sinf(omega);
			sclp = sinf((1.0f - t) * omega) / sinom;
			sclq = sinf(t * omega) / sinom;
		}
		for (int i = 0; i < 4; i++)
			result[i] = sclp * p[i] + sclq * q[i];
	} else {
		// nearly opposite: turn a quarter about a perpendicular axis
		const vec4_t perpendicular = { -q[1], q[0], -q[3], q[2] };
		const float sclp = sinf((1.0f - t) * (float)(0.5 * M_PI));
		const float sclq = sinf(t * (float)(0.5 * M_PI));
		for (int i = 0; i < 3; i++)
			result[i] = sclp * p[i] + sclq * perpendicular[i];
		result[3] = perpendicular[3];
	}
	memcpy(out, result, sizeof result);
}

// The box starts inside out, so the first point added sets both corners.
void ClearBounds(vec3_t mins, vec3_t maxs)
{
	VectorSet(mins, 999999.0f, 999999.0f, 999999.0f);
	VectorSet(maxs, -999999.0f, -999999.0f, -999999.0f);
}

void AddPointToBounds(const vec3_t point, vec3_t mins, vec3_t maxs)
{
	// Two separate tests, since the first point after ClearBounds must move both mins and maxs.
	for (int i = 0; i < 3; i++) {
		if (point[i] < mins[i])
			mins[i] = point[i];
		if (point[i] > maxs[i])
			maxs[i] = point[i];
	}
}

// Boxes that merely touch count as intersecting, because the comparisons are strict.
bool BoundsIntersect(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2, const vec3_t maxs2)
{
	for (int i = 0; i < 3; i++)
		if (mins1[i] > maxs2[i] || mins2[i] > maxs1[i])
			return false;
	return true;
}

// The radius is measured from the origin, not the box centre: mins (-3, -4, 0) and maxs (1, 2, 0)
// give 5.
float RadiusFromBounds(const vec3_t mins, const vec3_t maxs)
{
	vec3_t corner;
	for (int i = 0; i < 3; i++)
		corner[i] = fmaxf(fabsf(mins[i]), fabsf(maxs[i]));
	return VectorLength(corner);
}

// Rows 0-2 are laid out alike in both matrix types, so the 3x4 work serves the 4x4 ones too.
typedef vec_t (*matrix_rows_t)[4];
// Both matrix types decay to this pointer as parameters, so the row count is lost and the shared
// helpers must stay within rows 0 to 2.
typedef const vec_t (*const_matrix_rows_t)[4];

// The full form for every angle: with a zero roll or pitch it gives the values of the cheaper forms.
static void Matrix_CreateFromEntity(matrix_rows_t out, const vec3_t angles, const vec3_t origin, float scale)
{
	float s[3], c[3];
	AnglesSinCos(angles, s, c);
	const float sp = s[0], cp = c[0], sy = s[1], cy = c[1], sr = s[2], cr = c[2];
	// The columns are forward, left and up: the middle one is the negated right vector of
	// AngleVectors.
	const float rows[3][3] = {
		{ cp * cy, sr * sp * cy - cr * sy, cr * sp * cy + sr * sy },
		{ cp * sy, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy },
		{ -sp, sr * cp, cr * cp },
	};
	// Scale applies to the axes but not to the origin.
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 3; j++)
			out[i][j] = rows[i][j] * scale;
		out[i][3] = origin[i];
	}
}

void Matrix3x4_CreateFromEntity(matrix3x4 out, const vec3_t angles, const vec3_t origin, float scale)
{
	Matrix_CreateFromEntity(out, angles, origin, scale);
}

void Matrix4x4_CreateFromEntity(matrix4x4 out, const vec3_t angles, const vec3_t origin, float scale)
{
	Matrix_CreateFromEntity(out, angles, origin, scale);
	VectorClear(out[3]);
	out[3][3] = 1.0f;
}

// The quaternion must have unit length, or the result is not a pure rotation.
void Matrix3x4_FromOriginQuat(matrix3x4 out, const vec4_t quaternion, const vec3_t origin)
{
	const float x = quaternion[0], y = quaternion[1], z = quaternion[2], w = quaternion[3];
	out[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
	out[0][1] = 2.0f * x * y - 2.0f * w * z;
	out[0][2] = 2.0f * x * z + 2.0f * w * y;
	out[1][0] = 2.0f * x * y + 2.0f * w * z;
	out[1][1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
	out[1][2] = 2.0f * y * z - 2.0f * w * x;
	out[2][0] = 2.0f * x * z - 2.0f * w * y;
	out[2][1] = 2.0f * y * z + 2.0f * w * x;
	out[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
	for (int i = 0; i < 3; i++)
		out[i][3] = origin[i];
}

// The product applies in2 first and then in1.
static void Matrix_ConcatTransforms(matrix_rows_t out, const_matrix_rows_t in1, const_matrix_rows_t in2)
{
	matrix3x4 product; // out may be one of the inputs
	for (int i = 0; i < 3; i++) {
		for (int j = 0; j < 4; j++)
			product[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
		// Stands in for the implied last row 0 0 0 1 of in2, which carries in1's translation
		// through.
		product[i][3] += in1[i][3];
	}
	for (int i = 0; i < 3; i++)
		memcpy(out[i], product[i], sizeof product[i]);
}

void Matrix3x4_ConcatTransforms(matrix3x4 out, const matrix3x4 in1, const matrix3x4 in2)
{
	Matrix_ConcatTransforms(out, in1, in2);
}

// Row 3 of out is not written, so the caller must have it set already.
void Matrix4x4_ConcatTransforms(matrix4x4 out, const matrix4x4 in1, const matrix4x4 in2)
{
	Matrix_ConcatTransforms(out, in1, in2);
}

void Matrix3x4_VectorTransform(const matrix3x4 in, const float *v, float *out)
{
	// Built in a local so that v and out may be the same vector.
	vec3_t result;
	for (int i = 0; i < 3; i++)
		result[i] = v[0] * in[i][0] + v[1] * in[i][1] + v[2] * in[i][2] + in[i][3];
	VectorCopy(result, out);
}

void Matrix4x4_VectorTransform(const matrix4x4 in, const float *v, float *out)
{
	Matrix3x4_VectorTransform(in, v, out);
}

// Uses the transpose as the inverse, which holds for unscaled rotations; with a scale of 2 the
// result comes out 4 times too large.
void Matrix4x4_VectorITransform(const matrix4x4 in, const float *v, float *out)
{
	const vec3_t d = { v[0] - in[0][3], v[1] - in[1][3], v[2] - in[2][3] };
	vec3_t result;
	for (int j = 0; j < 3; j++)
		result[j] = d[0] * in[0][j] + d[1] * in[1][j] + d[2] * in[2][j];
	VectorCopy(result, out);
}

void Matrix3x4_OriginFromMatrix(const matrix3x4 in, float *out)
{
	VectorSet(out, in[0][3], in[1][3], in[2][3]);
}

void Matrix3x4_TransformPositivePlane(const matrix3x4 in, const vec3_t normal, float d, vec3_t out, float *dist)
{
	// The length of one row stands for the whole scale, so scaling must be uniform. With scale 2,
	// translation (10, 0, 0), normal (1, 0, 0) and d 5, the new distance is 10 + 10 = 20.
	const float scale = VectorLength(in[0]);
	vec3_t result;
	for (int i = 0; i < 3; i++)
		result[i] = DotProduct(in[i], normal) / scale;
	const vec3_t translation = { in[0][3], in[1][3], in[2][3] };
	*dist = DotProduct(result, translation) + d * scale;
	VectorCopy(result, out);
}

void Matrix4x4_TransformPositivePlane(const matrix4x4 in, const vec3_t normal, float d, vec3_t out, float *dist)
{
	Matrix3x4_TransformPositivePlane(in, normal, d, out, dist);
}

void Matrix4x4_Invert_Simple(matrix4x4 out, const matrix4x4 in)
{
	// For uniform scale s this is 1/s², so the transposed axes end up scaled by 1/s: at scale 2,
	// an entry of 2 becomes 0.5.
	const float k = 1.0f / DotProduct(in[0], in[0]);
	matrix4x4 result; // out may be in
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			result[i][j] = k * in[j][i];
	const vec3_t translation = { in[0][3], in[1][3], in[2][3] };
	// Needs the finished 3x3 part, since the inverse translation is the old one rotated back and
	// negated.
	for (int i = 0; i < 3; i++)
		result[i][3] = -DotProduct(result[i], translation);
	VectorClear(result[3]);
	result[3][3] = 1.0f;
	memcpy(out, result, sizeof result);
}

void Matrix4x4_ConvertToEntity(const matrix4x4 in, vec3_t angles, vec3_t origin)
{
	const double h = sqrt((double)in[0][0] * in[0][0] + (double)in[1][0] * in[1][0]);
	double pitch = Q_atan2(-in[2][0], h), yaw, roll;
	// h is the scaled cosine of the pitch. Near zero, looking straight up or down, yaw and roll
	// turn about the same axis, so roll is fixed at 0 and yaw is read from the second column.
	if (h > 0.001) {
		yaw = Q_atan2(in[1][0], in[0][0]);
		roll = Q_atan2(in[2][1], in[2][2]);
	} else {
		yaw = Q_atan2(-in[0][1], in[1][1]);
		roll = 0.0;
	}
	VectorSet(angles, (float)(pitch * 57.29578), (float)(yaw * 57.29578), (float)(roll * 57.29578));
	VectorSet(origin, in[0][3], in[1][3], in[2][3]);
}
