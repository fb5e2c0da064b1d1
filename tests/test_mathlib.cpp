// Vector, angle and matrix library: the documented edge cases, golden bits that both
// architectures must reproduce, and round trips of the transforms.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include "mathlib.h"

// A vector that lives until the end of the call it is written in.
struct Vec
{
	vec3_t v;
	operator const float *() const { return v; }
};
static Vec V(float x, float y, float z) { return Vec{ { x, y, z } }; }

static uint32_t Bits(float f)
{
	uint32_t u;
	memcpy(&u, &f, sizeof u);
	return u;
}

TEST(Mathlib, AnglemodWrapsAndQuantises)
{
	const struct { float in, out; } cases[] = {
		{ -90.0f, 270.0f }, { 360.0f, 0.0f }, { 720.5f, 0.4998779296875f }, { 0.0f, 0.0f },
		{ -9999.75f, 80.249634f }, // x87 rounding gave 80.255127
		{ 1e30f, 0.0f }, { -1e30f, 0.0f }, { INFINITY, 0.0f }, { NAN, 0.0f }, // no undefined conversion
	};
	for (const auto &c : cases)
		EXPECT_EQ(Bits(anglemod(c.in)), Bits(c.out)) << c.in;
}

TEST(Mathlib, DirectionsAndAngles)
{
	vec3_t forward, right, up;
	AngleVectors(V(0, 90, 0), forward, right, up);
	const float expected[3][3] = { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } };
	const float *got[3] = { forward, right, up };
	for (int v = 0; v < 3; v++)
		for (int i = 0; i < 3; i++)
			EXPECT_NEAR(got[v][i], expected[v][i], 1e-6f) << v << " " << i;
	AngleVectors(V(0, 90, 0), NULL, NULL, up); // any output may be left out
	AngleVectors(V(30, 0, 0), forward, NULL, NULL);
	EXPECT_LT(forward[2], 0.0f); // a positive pitch looks down

	const struct { vec3_t forward; vec3_t angles; } cases[] = {
		{ { 0, 0, -1 }, { 270, 0, 0 } }, { { 0, 0, 1 }, { 90, 0, 0 } }, { { 1, 0, 1 }, { 45, 0, 0 } },
		{ { -1, -1, 0 }, { 0, 225, 0 } }, { { 0, 0, 0 }, { 270, 0, 0 } },
	};
	for (const auto &c : cases) {
		vec3_t angles;
		VectorAngles(c.forward, angles);
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(Bits(angles[i]), Bits(c.angles[i])) << c.forward[0] << " " << c.forward[1] << " " << c.forward[2];
	}
	vec3_t angles = { 1, 2, 3 };
	VectorAngles(NULL, angles);
	EXPECT_TRUE(VectorCompare(angles, vec3_origin));
	VectorAngles(forward, NULL);
}

// The library's atan2 and acos stand in for libm's, whose results differ between the builds.
TEST(Mathlib, Atan2AndAcosMatchLibm)
{
	uint32_t seed = 7;
	for (int i = 0; i < 100000; i++) {
		seed = seed * 1664525u + 1013904223u;
		const double y = (int32_t)seed / 65536.0;
		seed = seed * 1664525u + 1013904223u;
		const double x = (int32_t)seed / 65536.0;
		ASSERT_NEAR(Q_atan2(y, x), atan2(y, x), 4e-16 * M_PI) << y << " " << x;
		ASSERT_NEAR(Q_acos(y / 32768.0), acos(y / 32768.0), 1e-15) << y;
	}
	const double special[][3] = { { 0, 1, 0 }, { 1, 0, M_PI / 2 }, { 0, -1, M_PI }, { -1, 0, -M_PI / 2 },
		{ INFINITY, INFINITY, M_PI / 4 }, { 1, -INFINITY, M_PI }, { 0, 0, 0 } };
	for (const auto &s : special)
		EXPECT_DOUBLE_EQ(Q_atan2(s[0], s[1]), s[2]) << s[0] << " " << s[1];
	EXPECT_TRUE(isnan(Q_atan2(NAN, 1)));
	EXPECT_TRUE(isnan(Q_acos(1.5)));
	EXPECT_EQ(Q_acos(1.0), 0.0);
	EXPECT_DOUBLE_EQ(Q_acos(-1.0), M_PI);
}

TEST(Mathlib, RsqrtQuaternionsAndBounds)
{
	EXPECT_NEAR(rsqrt(4.0f), 0.5f, 0.5f * 0.002f);
	EXPECT_EQ(rsqrt(0.0f), 0.0f);

	vec4_t p, q, out;
	AngleQuaternion(V(0.3f, -0.7f, 1.1f), p);
	for (int i = 0; i < 4; i++)
		q[i] = -p[i];
	QuaternionSlerp(p, q, 0.5f, out); // q flips to p: both ends are the same
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(q[i], p[i]);
		EXPECT_FLOAT_EQ(out[i], p[i]);
	}
	const vec4_t x_axis = { 1, 0, 0, 0 }, identity = { 0, 0, 0, 1 };
	memcpy(q, identity, sizeof q);
	QuaternionSlerp(x_axis, q, 0.5f, out); // a half turn apart: halfway is a quarter turn
	EXPECT_NEAR(out[0], sqrtf(0.5f), 1e-6f);
	EXPECT_NEAR(out[3], sqrtf(0.5f), 1e-6f);

	vec3_t mins, maxs;
	ClearBounds(mins, maxs);
	EXPECT_EQ(mins[1], 999999.0f);
	EXPECT_EQ(maxs[2], -999999.0f);
	AddPointToBounds(V(1, -2, 3), mins, maxs);
	AddPointToBounds(V(-4, 5, 0), mins, maxs);
	EXPECT_TRUE(VectorCompare(mins, V(-4, -2, 0)) && VectorCompare(maxs, V(1, 5, 3)));
	EXPECT_TRUE(BoundsIntersect(mins, maxs, V(1, 5, 3), V(9, 9, 9))); // touching
	EXPECT_FALSE(BoundsIntersect(mins, maxs, V(1.5f, 0, 0), V(9, 9, 9)));
	EXPECT_FLOAT_EQ(RadiusFromBounds(V(-3, 0, -1), V(2, 4, 0)), sqrtf(9 + 16 + 1));
}

TEST(Mathlib, TransformsRoundTrip)
{
	matrix4x4 m;
	Matrix4x4_CreateFromEntity(m, V(0, 90, 0), V(1, 2, 3), 2.0f);
	vec3_t out;
	Matrix4x4_VectorTransform(m, V(1, 0, 0), out);
	EXPECT_NEAR(out[0], 1.0f, 1e-6f);
	EXPECT_NEAR(out[1], 4.0f, 1e-6f);
	EXPECT_NEAR(out[2], 3.0f, 1e-6f);

	// a rigid transform: the inverse transform and the simple inverse undo it
	const vec3_t angles = { 20, -130, 35 }, origin = { 100, -50, 7 }, point = { 3, 4, 5 };
	Matrix4x4_CreateFromEntity(m, angles, origin, 1.0f);
	vec3_t there, back;
	Matrix4x4_VectorTransform(m, point, there);
	Matrix4x4_VectorITransform(m, there, back);
	matrix4x4 inverse;
	Matrix4x4_Invert_Simple(inverse, m);
	vec3_t back2;
	Matrix4x4_VectorTransform(inverse, there, back2);
	for (int i = 0; i < 3; i++) {
		EXPECT_NEAR(back[i], point[i], 1e-4f);
		EXPECT_NEAR(back2[i], point[i], 1e-4f);
	}
	vec3_t angles2, origin2;
	Matrix4x4_ConvertToEntity(m, angles2, origin2);
	EXPECT_NEAR(angles2[0], 20.0f, 1e-3f);
	EXPECT_NEAR(angles2[1], -130.0f, 1e-3f);
	EXPECT_NEAR(angles2[2], 35.0f, 1e-3f);
	EXPECT_TRUE(VectorCompare(origin2, origin));

	// the entity matrix equals the one of its quaternion (radians about x, y, z = roll, pitch, yaw)
	matrix3x4 a, b;
	Matrix3x4_CreateFromEntity(a, angles, vec3_origin, 1.0f);
	vec4_t quat;
	AngleQuaternion(V((float)(35 * M_PI / 180), (float)(20 * M_PI / 180), (float)(-130 * M_PI / 180)), quat);
	Matrix3x4_FromOriginQuat(b, quat, vec3_origin);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 4; j++)
			EXPECT_NEAR(a[i][j], b[i][j], 1e-5f) << i << " " << j;

	// concatenation applies the second transform first; a plane moves with the points on it
	matrix3x4 c;
	Matrix3x4_CreateFromEntity(b, V(0, 0, 0), V(5, 0, 0), 1.0f);
	Matrix3x4_ConcatTransforms(c, a, b);
	vec3_t viaB, viaBoth, direct;
	Matrix3x4_VectorTransform(b, point, viaB);
	Matrix3x4_VectorTransform(a, viaB, direct);
	Matrix3x4_VectorTransform(c, point, viaBoth);
	for (int i = 0; i < 3; i++)
		EXPECT_NEAR(viaBoth[i], direct[i], 1e-4f);
	Matrix3x4_OriginFromMatrix(b, out);
	EXPECT_TRUE(VectorCompare(out, V(5, 0, 0)));

	Matrix4x4_CreateFromEntity(m, angles, origin, 2.0f);
	const vec3_t normal = { 0, 0, 1 };
	vec3_t n2;
	float d2;
	Matrix4x4_TransformPositivePlane(m, normal, 8.0f, n2, &d2);
	Matrix4x4_VectorTransform(m, V(11, -6, 8), there); // a point on z = 8
	EXPECT_NEAR(DotProduct(n2, there), d2, 1e-3f);
	EXPECT_NEAR(VectorLength(n2), 1.0f, 1e-5f);
}

// One digest over every function for a sweep of inputs: the two builds must agree bit for bit.
static uint64_t Digest(uint64_t h, const float *v, int n)
{
	for (int i = 0; i < n; i++)
		h = (h ^ Bits(v[i])) * 0x100000001b3ull;
	return h;
}

TEST(Mathlib, GoldenBitsOnEveryArchitecture)
{
	uint64_t h = 0xcbf29ce484222325ull;
	uint32_t seed = 1;
	auto next = [&seed](float range) {
		seed = seed * 1664525u + 1013904223u;
		return (float)(int32_t)seed / 2147483648.0f * range;
	};
	for (int i = 0; i < 2000; i++) {
		const vec3_t angles = { next(400), next(400), next(400) }, origin = { next(4096), next(4096), next(4096) };
		const vec3_t v = { next(100), next(100), next(100) };
		float r[64];
		r[0] = anglemod(next(20000));
		SinCos(next(10), &r[1], &r[2]);
		AngleVectors(angles, &r[3], &r[6], &r[9]);
		VectorAngles(v, &r[12]);
		r[15] = rsqrt(fabsf(next(1000)));
		AngleQuaternion(v, &r[16]);
		vec4_t q;
		AngleQuaternion(angles, q);
		QuaternionSlerp(&r[16], q, next(1), &r[20]);
		r[24] = RadiusFromBounds(v, angles);
		matrix4x4 m, inv;
		Matrix4x4_CreateFromEntity(m, angles, origin, 1.0f + fabsf(next(2)));
		Matrix4x4_VectorTransform(m, v, &r[25]);
		Matrix4x4_VectorITransform(m, v, &r[28]);
		Matrix4x4_TransformPositivePlane(m, V(0, 1, 0), next(100), &r[31], &r[34]);
		Matrix4x4_Invert_Simple(inv, m);
		Matrix4x4_ConvertToEntity(m, &r[35], &r[38]);
		matrix3x4 a, b;
		Matrix3x4_FromOriginQuat(a, q, origin);
		Matrix3x4_ConcatTransforms(b, a, a);
		h = Digest(h, r, 41);
		h = Digest(h, &inv[0][0], 16);
		h = Digest(h, &b[0][0], 12);
	}
	EXPECT_EQ(h, 0xc8ba825bfe3a956full) << std::hex << h;
}
