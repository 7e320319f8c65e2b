#include "controller/status/Status.h"
#include "tests/tools/ControllerFixture.h"

namespace zelor::test {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

TEST_F(ControllerTest, ShowsWhatThereIsAtAPlace) {
    const std::string ini = readFile(fixture.dir / "etc/zelor/zelor.ini");
    writeFile(fixture.dir / "etc/zelor/zelor.ini",
              "[Log]\nLevel = loud\n[Limits]\nCommandMinutes = soon\n[Bufer]\nSpeedPercent = 1\n" + ini +
                  "PatchesDirSizeMB = 4095\n");
    writeFile(fixture.dir / "var/log/zelor/ZelorInstalledPatches.txt", "ERI-1\nERI-\x1b[2J2\n");
    writeFile(fixture.dir / "var/zelor/unzip/bufferdPatchesList.txt", "a-1.pkg=0a\nno entry\ngone.dmg=0b\n");
    writeFile(fixture.dir / "var/zelor/buffer/a-1.zip", std::string(2048, 'a'));
    writeFile(fixture.dir / "var/zelor/buffer/stray", "12345");
    writeFile(fixture.dir / "opt/zelor/partial/b.zip.part", "123");
    writeFile(fixture.dir / "opt/zelor/partial/b.zip.part.version", "x");

    const ControllerRun reported = at("status");
    EXPECT_EQ(reported.status, 0);
    for (const char* part :
         {"cpe:/o:apple:mac_os_x\n", "* Buffer.SpeedPercent", "  Buffer.UnzipFolder",
          "CommandMinutes = \"soon\"", "nearest one is [Buffer] SpeedPercent", "unknown: no platform in ",
          "Installed: 2 entries", "ERI-?[2J2", "PatchesDirSizeMB is too large", "its archive is missing",
          "5 B, in no list", "Unfinished downloads: 1"}) {
        EXPECT_THAT(reported.out, HasSubstr(part));
    }
    const json status = json::parse(at("status", {"--json"}).out);
    EXPECT_EQ(status["platform"], json::parse(R"({"product": "Mac OS X", "version": "10.10.5",
                                                  "cpe": "cpe:/o:apple:mac_os_x", "build": ""})"));
    EXPECT_EQ(status["settings"]["Buffer.SpeedPercent"],
              json::parse(R"({"value": "100", "source": "file"})"));
    EXPECT_EQ(status["settings"]["Limits.CommandMinutes"],
              json::parse(R"({"value": "0", "source": "default"})"));
    EXPECT_EQ(status["installed"], json::parse(R"(["ERI-1", "ERI-\u001b[2J2"])"));
    EXPECT_EQ(status["buffer"]["bytes"], 2053);
    EXPECT_LT(status["buffer"]["budget"], 0);
    EXPECT_EQ(status["buffer"]["patches"], json::parse(R"([
        {"patch": "a-1.pkg", "md5": "0a", "present": true, "bytes": 2048},
        {"patch": "gone.dmg", "md5": "0b", "present": false, "bytes": 0}])"));
    EXPECT_EQ(status["buffer"]["unlisted"], json::parse(R"([{"name": "stray", "bytes": 5}])"));
    EXPECT_EQ(status["partial"], json::parse(R"([{"name": "b.zip.part", "bytes": 3}])"));
}

TEST_F(ControllerTest, ShowsAPlaceWithoutAnything) {
    const TempDir empty;
    const ControllerRun reported = controller({"status", "--root", empty.path().string()});
    EXPECT_EQ(reported.status, 0);
    EXPECT_THAT(reported.out, HasSubstr("Installed: 0 entries"));
    EXPECT_THAT(reported.out, HasSubstr("Repository.Url                   not set"));
}

TEST_F(ControllerTest, ShowsNoPasswords) {
    writeFile(fixture.dir / "etc/zelor/zelor.ini",
              "[Repository]\nUrl = https://me:secret@repository.example/x, http://me:secret@b.example\n"
              "[Network]\nProxy = http://me:secret@proxy.example:3128\n");
    const std::string shown = at("status").out;
    EXPECT_THAT(shown, Not(HasSubstr("secret")));
    for (const char* address :
         {"https://repository.example/x, http://b.example", "http://proxy.example:3128"})
        EXPECT_THAT(shown, HasSubstr(address));
}

}  // namespace
}  // namespace zelor::test
