#include <gtest/gtest.h>

#include <filesystem>

#include "client/room/RoomUserSettings.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

TEST(RoomUserSettings, ReadsSharedFileUntilTheMemberSavesThenOnlyOwnFile) {
    test::ScopedTempDir dir("room_settings");
    IniFile shared(dir.File("ClientSetting.ini"));
    ASSERT_TRUE(shared.WriteInteger("Font", "FontSize", 14));
    ASSERT_TRUE(shared.WriteBool("PBSet", "cbNoDice", true));

    TRoomUserSettings mine(dir.path().string(), 10002);
    EXPECT_EQ(mine.Path(), dir.File("Setting10002.ini"));
    EXPECT_EQ(mine.Font().FontSize, 14);
    EXPECT_TRUE(mine.Filter("cbNoDice"));

    ASSERT_TRUE(mine.SetFilter("cbNoPublicMsg", true));
    // the shared file is left as it was; the member's file now answers alone
    EXPECT_FALSE(IniFile(dir.File("ClientSetting.ini")).KeyExists("PBSet", "cbNoPublicMsg"));
    EXPECT_TRUE(mine.Filter("cbNoPublicMsg"));
    EXPECT_FALSE(mine.Filter("cbNoDice"));
    EXPECT_EQ(mine.Font().FontSize, 10);

    TFontSetting font;
    font.FontName = "宋体";
    font.FontSize = 12;
    font.fsBold = true;
    ASSERT_TRUE(mine.SetFont(font));
    const TFontSetting back = TRoomUserSettings(dir.path().string() + "/", 10002).Font();
    EXPECT_EQ(back.FontName, "宋体");
    EXPECT_EQ(back.FontSize, 12);
    EXPECT_TRUE(back.fsBold);

    // another member on the same machine keeps the shared values
    EXPECT_EQ(TRoomUserSettings(dir.path().string(), 10003).Font().FontSize, 14);
}

}  // namespace
}  // namespace zv
