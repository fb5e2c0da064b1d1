// The decal-name table.
#include <gtest/gtest.h>
#include "blackbox.h"
#include "filesystem.h"

TEST(Decals, SlotsFromOneAndNoDuplicates)
{
	host.developer = 3;
	Q_memset(host.draw_decals, 0, sizeof(host.draw_decals));
	EXPECT_FALSE(Host_RegisterDecal(""));
	EXPECT_FALSE(Host_RegisterDecal(NULL));
	EXPECT_TRUE(Host_RegisterDecal("decals/{blood1.bmp"));
	// Folder, extension and case are ignored in the comparison, so this succeeds without taking
	// slot 2.
	EXPECT_TRUE(Host_RegisterDecal("{BLOOD1"));
	EXPECT_STREQ(host.draw_decals[0], "");
	EXPECT_STREQ(host.draw_decals[1], "{blood1");
	EXPECT_STREQ(host.draw_decals[2], "");
	// Slot 0 is reserved and slot 1 is taken, so these names fill slots 2 to MAX_DECALS - 1 and
	// leave no room for another new name.
	for (int i = 2; i < MAX_DECALS; i++)
		ASSERT_TRUE(Host_RegisterDecal(va("d%i", i)));
	std::string out = Blackbox_CaptureStdout([] { EXPECT_FALSE(Host_RegisterDecal("onemore")); });
	EXPECT_NE(out.find("Host_RegisterDecal: MAX_DECALS limit exceeded"), std::string::npos) << out;
	EXPECT_TRUE(Host_RegisterDecal("d511")); // a known name still answers
}
