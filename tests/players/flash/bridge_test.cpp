// The game page's Flash command bridge: the plain page is unchanged, commands come back as console
// messages, and calls into the movie carry their XML only as a string literal.
#include <gtest/gtest.h>

#include "players/flash/Page.h"

namespace zv::flash {
namespace {

const std::string kAddress = "zvflash://app/GameItem/102.swf";

TEST(KestioBridge, OnlyTheCommandPageHasTheBridgeAndItsSize) {
    const std::string plain = BuildPage(kAddress);
    EXPECT_EQ(plain, BuildPage(kAddress, PageOptions{}));
    EXPECT_EQ(plain.find("onFSCommand"), std::string::npos);
    EXPECT_EQ(plain.find("invoke"), std::string::npos);

    const std::string game = BuildPage(kAddress, {745, 471, true});
    for (const char *part :
         {"p.onFSCommand=function(c,a){console.info(\"zvFlashCommand\\n\"",
          "s.invoke=", "width:745px;height:471px;", "p.style.width=\"745px\"", "p.style.height=\"471px\"",
          // without both the player drops fscommand as unhandled
          "allowScriptAccess:true,allowNetworking:\"all\""})
        EXPECT_NE(game.find(part), std::string::npos) << part;
    EXPECT_NE(plain.find("allowNetworking:\"none\""), std::string::npos);
    EXPECT_EQ(plain.find("allowScriptAccess"), std::string::npos);
    EXPECT_EQ(game.find("800px"), std::string::npos);
}

TEST(KestioBridge, ConsoleMessagesCarryCommands) {
    const struct {
        std::string message;
        bool command;
        std::string name, args;
    } cases[] = {
        {"zvFlashCommand\nGameStart\n", true, "GameStart", ""},
        {"zvFlashCommand\nGameOver\nscore\n12", true, "GameOver", "score\n12"},
        {"zvFlashCommand\n\n", true, "", ""},
        {"zvFlashCommand\nGameStart", false, "", ""},
        {"zvFlashCommand", false, "", ""},
        {"zvFlashCommandX\nGameStart\n", false, "", ""},
        {"GameStart", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const auto got = ParseCommandMessage(c.message);
        ASSERT_EQ(bool(got), c.command);
        if (!got) continue;
        EXPECT_EQ(got->command, c.name);
        EXPECT_EQ(got->args, c.args);
    }
}

TEST(KestioBridge, InvokeCarriesTheXmlOnlyAsALiteral) {
    const std::string xml =
        "<invoke name=\"CanExcute\" returntype=\"integer\"><arguments><string>YES</string>"
        "</arguments></invoke>";
    EXPECT_EQ(InvokeScript(xml),
              "window.zvFlash&&window.zvFlash.invoke&&window.zvFlash.invoke(\"\\u003cinvoke name=\\u0022"
              "CanExcute\\u0022 returntype=\\u0022integer\\u0022\\u003e\\u003carguments\\u003e\\u003cstring"
              "\\u003eYES\\u003c/string\\u003e\\u003c/arguments\\u003e\\u003c/invoke\\u003e\");");
    // nothing a text holds can end the literal or the script
    const std::string script = InvokeScript("\");alert(1);//\\'</script>\n");
    const std::string literal = script.substr(script.find("invoke(\"") + 8);
    EXPECT_EQ(literal.find_first_of("\"'<>\n"), literal.size() - 3);  // only the closing quote
    EXPECT_EQ(literal.substr(literal.size() - 3), "\");");
}

}  // namespace
}  // namespace zv::flash
