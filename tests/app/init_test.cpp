/*
 * Runs the identity probe as a separate process against a temporary home and checks the device ID
 * it prints together with the private key in the settings file. Each test prepares or reads
 * zelmoran.json around the runs, so what one process saved must be what the next one loads. The
 * same ID with an unchanged key shows that the identity was reused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "base/json.h"
#include "support/tempdir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

struct ProbeRun {
    int status;
    std::string out;
};

ProbeRun RunProbe() {
    ProbeRun r{0, {}};
    FILE* p = ::popen(IDENTITY_PROBE " 2>/dev/null", "r");
    if (p == nullptr) return {-1, {}};
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr)
        r.out += buf;
    // pclose gives the wait status, not the bare exit code: zero still means a clean exit.
    r.status = ::pclose(p);
    return r;
}

std::string StoredKey(const std::string& path) {
    auto j = base::ParseJson(ReadFile(path));
    if (!j || !j->contains("private_key")) return {};
    return (*j)["private_key"].get<std::string>();
}

TEST(Identity, SurvivesTwoRunsThroughSettings) {
    TempHome home;
    const std::string settings = home / ".config/Zelmoran/zelmoran.json";
    const ProbeRun first = RunProbe();
    ASSERT_EQ(first.status, 0) << first.out;
    // Sixteen characters of ID and the newline the probe prints after it.
    ASSERT_EQ(first.out.size(), 17u);
    const std::string key = StoredKey(settings);
    EXPECT_EQ(key.size(), 44u);
    const ProbeRun second = RunProbe();
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(StoredKey(settings), key);
}

TEST(Identity, ZeroKeyIsReplacedAndSaved) {
    TempHome home;
    const std::string dir = home / ".config/Zelmoran";
    std::filesystem::create_directories(dir);
    const std::string zero(43, 'A');
    WriteFile(dir + "/zelmoran.json", "{\"name\":\"n\",\"private_key\":\"" + zero + "=\"}");
    const ProbeRun first = RunProbe();
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string key = StoredKey(dir + "/zelmoran.json");
    EXPECT_EQ(key.size(), 44u);
    EXPECT_NE(key, zero + "=");
    // The input had no space after the colon, so this match shows the file was rewritten with its
    // name kept.
    EXPECT_NE(ReadFile(dir + "/zelmoran.json").find("\"name\": \"n\""), std::string::npos);
    EXPECT_EQ(RunProbe().out, first.out);
}

TEST(Identity, BrokenSettingsRefuseTheKeyAndStayIntact) {
    TempHome home;
    const std::string dir = home / ".config/Zelmoran";
    std::filesystem::create_directories(dir);
    const std::string broken = "{\"name\": \"half";
    WriteFile(dir + "/zelmoran.json", broken);
    const ProbeRun r = RunProbe();
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("error: ключ компьютера не создался: настройки ")) << r.out;
    // The file must stay byte for byte, as saving a new key over it would lose the unfinished
    // settings.
    EXPECT_EQ(ReadFile(dir + "/zelmoran.json"), broken);
}

}  // namespace
