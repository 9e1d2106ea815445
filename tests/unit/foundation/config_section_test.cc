/*
 * Tests configuration sections, which declare typed keys, parse file text into values and errors,
 * and rescan a location for added, modified or removed files. Keys are declared on a
 * ConfigSection, and each ConfigFile parses text against those keys. Scans pass the new and old
 * file to the section's callback. The fixture gives each test a fresh temporary location with a
 * conf directory. It also routes the global logger to a capturing logger, so tests can count
 * messages and check their tags.
 */
#include "foundation/config_section.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config_file.h"
#include "foundation/config_key.h"
#include "foundation/log.h"

namespace vorn {
namespace {

using List = std::vector<std::string>;
using namespace std::string_literals;

// One captured log call. Only non-empty tags are kept.
struct Logged {
    int level;
    std::string text;
    std::vector<std::string> tags;
};

// Records every log call. Count matches whole message text exactly, which lets tests check that a
// message was logged once rather than on every scan.
class CaptureLogger : public Logger {
  public:
    void Log(int level, std::string_view message, const Tags& tags) override {
        Logged l{level, std::string(message), {}};
        // Skipping empty tag slots lets the captured tags be compared with exact lists such as
        // {"conferror", "invalidval"}.
        for (Tag t : tags.tag)
            if (!t.empty()) l.tags.emplace_back(t);
        lines.push_back(std::move(l));
    }
    int Count(std::string_view text) const {
        int n = 0;
        for (const Logged& l : lines) n += l.text == text;
        return n;
    }
    std::vector<Logged> lines;
};

// Declared keys shared by the parsing tests.
struct Keys {
    // One key of each kind, with defaults that differ from the values the cases write, so a
    // refused line shows up as the default. The glob keys take entries named key@sub, and
    // "retired" refuses any value it is given.
    explicit Keys(ConfigSection& s)
        : maxfds(s, "rest!maxfds", 1048576),
          num(s, "num", -1),
          flag(s, "flag", false),
          ratio(s, "ratio", 0.5),
          name(s, "name", "none"),
          hosts(s, "hosts", List{}),
          label(s, "label", "unset"),
          weight(s, "weight", 1),
          retired(s, "retired") {}
    UIntConfigKey maxfds;
    IntConfigKey num;
    BooleanConfigKey flag;
    DoubleConfigKey ratio;
    StringConfigKey name;
    ListConfigKey hosts;
    StringConfigKeyGlob label;
    IntConfigKeyGlob weight;
    ConfigErrorKey retired;
};

class ConfigSectionTest : public ::testing::Test {
  protected:
    // The conf subdirectory exists because Path(dir_) answers dir_ + "/conf/" + name.
    void SetUp() override {
        char tmpl[] = "/tmp/config_section_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/conf");
        previous_logger_ = GlobalLogger();
        SetGlobalLogger(&log_);
    }
    // The earlier logger is restored before log_ is destroyed with the fixture, so the global
    // logger never points at a dead object.
    void TearDown() override {
        SetGlobalLogger(previous_logger_);
        std::filesystem::remove_all(dir_);
    }

    std::string Conf(const std::string& rel) const { return dir_ + "/conf/" + rel; }

    static void Write(const std::string& path, std::string_view text) {
        // Binary mode with truncation writes the bytes exactly, including "\r\n" and NUL, and
        // replaces any earlier content.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Sets both access and modification time to whole seconds. This controls what change detection
    // sees.
    static void SetMTime(const std::string& path, time_t sec) {
        struct timeval tv[2] = {{sec, 0}, {sec, 0}};
        ASSERT_EQ(utimes(path.c_str(), tv), 0);
    }

    std::string dir_;
    CaptureLogger log_;
    Logger* previous_logger_ = nullptr;
    // Sections register with this registry, so tests share no sections.
    ConfigRegistry registry_;
};

TEST_F(ConfigSectionTest, ParsesLines) {
    // sub, when set, looks up a glob entry by that sub-name. errors lists the expected error texts
    // in order. ignore_unknown is passed as the section's fifth argument.
    struct Case {
        const char* what;
        std::string text;
        std::string key;
        std::optional<std::string> sub;
        std::string want;  // ToString() of the value GetValue answers
        List errors;
        bool ignore_unknown = false;
    };
    const Case cases[] = {
        {"comment lines", "# num 5\n  \t# num 6\n\n   \n", "num", {}, "-1", {}},
        {"hash after a key is a value", "name #notacomment\n", "name", {}, "#notacomment", {}},
        {"lone key", "num\n", "num", {}, "-1", {"Missing value for key 'num'"}},
        {"lone string key", "name   \n", "name", {}, "none", {"Missing value for key 'name'"}},
        {"three-element list", "hosts x \"a b\" \"c,d\"\n", "hosts", {}, "x \"a b\" \"c,d\"", {}},
        {"double commas", "hosts a,,b\n", "hosts", {}, "a b", {}},
        {"asterisk and apostrophe", "hosts *.x it\\'s\n", "hosts", {}, "*.x it\\'s", {}},
        {"lone quote list", "hosts \"\n", "hosts", {}, "", {"Invalid value '\"' for key 'hosts'"}},
        {"YES", "flag YES\n", "flag", {}, "yes", {}},
        {"bad boolean", "flag true\n", "flag", {}, "no", {"Invalid value 'true' for key 'flag'"}},
        {"duplicate keys", "num 1\nnum 2\n", "num", {}, "2", {}},
        {"invalid later line keeps earlier",
         "num 1\nnum x\n",
         "num",
         {},
         "1",
         {"Invalid value 'x' for key 'num'"}},
        {"blanks stripped", "  name \t web  \t\n", "name", {}, "web", {}},
        {"CRLF", "num 7\r\nname web\r\n", "num", {}, "7", {}},
        {"no final newline", "num 1\nnum 9", "num", {}, "9", {}},
        {"int range",
         "num 2147483648\n",
         "num",
         {},
         "-1",
         {"Invalid value '2147483648' for key 'num'"}},
        {"uint refuses a sign",
         "rest!maxfds -1\n",
         "rest!maxfds",
         {},
         "1048576",
         {"Invalid value '-1' for key 'rest!maxfds'"}},
        {"uint plus sign", "rest!maxfds +99\n", "rest!maxfds", {}, "99", {}},
        {"double", "ratio 2.25\n", "ratio", {}, "2.250000", {}},
        {"unknown key, line counted",
         "\n# c\nbogus 1\n",
         "num",
         {},
         "-1",
         {"Line 3: Unknown config key 'bogus'"}},
        {"unknown key ignored", "bogus 1\n", "num", {}, "-1", {}, true},
        {"shared-memory marker", "!shm! anything\n", "num", {}, "-1", {}},
        {"malformed", "@x 1\n", "num", {}, "-1", {"Line 1: Malformed configuration line '@x 1'"}},
        {"glob entries", "label@a one\nlabel@b two\nlabel@a three\n", "label", "a", "three", {}},
        {"glob default", "label@a one\n", "label", "zzz", "unset", {}},
        {"glob without sub-name",
         "label x\n",
         "label",
         "",
         "unset",
         {"Line 1: Unknown config key 'label'"}},
        {"sub-name on a plain key",
         "num@a 3\n",
         "num",
         {},
         "-1",
         {"Line 1: Unknown config key 'num@a'"}},
        {"glob value checked",
         "weight@n1 heavy\n",
         "weight",
         "n1",
         "1",
         {"Invalid value 'heavy' for key 'weight@n1'"}},
        {"error key never parses",
         "retired 1\n",
         "num",
         {},
         "-1",
         {"Invalid value '1' for key 'retired'"}},
        {"binary bytes",
         "\x01\x02num 3\n\xff\xfe junk\nname a\0b\n"s,
         "num",
         {},
         "3",
         {"Line 2: Unknown config key '\xff\xfe'"}},
    };
    for (const Case& c : cases) {
        // A fresh section and key set per case keeps one case's declarations and values out of the
        // next.
        ConfigSection section("test", 1, nullptr, false, c.ignore_unknown, &registry_);
        Keys keys(section);
        ConfigFile file(&section, "f", c.text);
        file.Parse(true);
        // An unmatched sub-name answers the glob key's default, as in "glob default". A declared
        // key is expected never to answer null.
        const ConfigValue* v = c.sub ? file.GetValue(c.key, *c.sub) : file.GetValue(c.key);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_EQ(v->ToString(), c.want) << c.what;
        List errors;
        for (const ConfigParseError& e : file.Errors()) errors.push_back(e.text);
        EXPECT_EQ(errors, c.errors) << c.what;
    }
}

TEST_F(ConfigSectionTest, ErrorsOnlyWhenReportingAndTagged) {
    ConfigSection section("test", 1, nullptr, false, false, &registry_);
    Keys keys(section);
    ConfigFile file(&section, "f", "bogus 1\nnum\n@\nnum 4\n");
    file.Parse(false);
    EXPECT_TRUE(file.Errors().empty());
    EXPECT_EQ(file.GetInt("num"), 4);
    file.Parse(true);
    ASSERT_EQ(file.Errors().size(), 3u);
    EXPECT_EQ(file.Errors()[0].tag, "unknownkey");
    EXPECT_EQ(file.Errors()[1].tag, "invalidval");
    EXPECT_EQ(file.Errors()[2].tag, "malformedline");
    EXPECT_EQ(file.Errors()[2].line, 3);
}

TEST_F(ConfigSectionTest, TypedAccessorsAndComparisons) {
    ConfigSection section("test", 1, nullptr, false, false, &registry_);
    Keys keys(section);
    // Declared with no default, this key is mandatory, so a file without it is not Valid and
    // GetString answers "".
    StringConfigKey required(section, "required");

    ConfigFile old(&section, "f", "num 5\nflag yes\nhosts a b\nweight@n1 3\nrequired r\n");
    old.Parse(true);
    ConfigFile now(&section, "f", "num 5\nflag no\nname -1\nweight@n1 4\n");
    now.Parse(true);

    EXPECT_TRUE(old.Valid());
    EXPECT_FALSE(now.Valid()) << "the mandatory key is missing";

    EXPECT_EQ(now.GetInt("num"), 5);
    EXPECT_EQ(now.GetUInt("rest!maxfds"), 1048576u);
    EXPECT_FALSE(now.GetBoolean("flag"));
    EXPECT_DOUBLE_EQ(now.GetDouble("ratio"), 0.5);
    // A string key keeps "-1" as text.
    EXPECT_EQ(now.GetString("name"), "-1");
    EXPECT_EQ(old.GetList("hosts"), (List{"a", "b"}));
    EXPECT_EQ(now.GetList("hosts"), List{});
    EXPECT_EQ(now.GetInt("weight", "n1"), 4);
    // No n2 entry exists, so the key's default of 1 is answered.
    EXPECT_EQ(now.GetInt("weight", "n2"), 1);
    EXPECT_EQ(now.GetString("required"), "");
    // Asking for the wrong kind, or an undeclared key, answers the zero value.
    EXPECT_EQ(now.GetInt("name"), 0);
    EXPECT_EQ(now.GetString("nosuch"), "");
    ASSERT_NE(now.GetGlob("weight"), nullptr);
    EXPECT_EQ(now.GetGlob("weight")->Entries().size(), 1u);
    // label has no entries in this file, so no glob is answered.
    EXPECT_EQ(now.GetGlob("label"), nullptr);

    // Changed compares a key's value in this file with the other file's value. hosts counts as
    // changed because it was set in old and defaults here. ratio is set in neither.
    EXPECT_FALSE(now.Changed("num", &old));
    EXPECT_TRUE(now.Changed("flag", &old));
    EXPECT_TRUE(now.Changed("name", &old));
    EXPECT_TRUE(now.Changed("weight", &old));
    EXPECT_TRUE(now.Changed("hosts", &old));
    EXPECT_FALSE(now.Changed("ratio", &old));
    // Against an absent file every key is at its default: "flag no" is the
    // default, "num 5" is not.
    EXPECT_FALSE(now.Changed("flag", nullptr));
    EXPECT_TRUE(now.Changed("num", nullptr));

    // KeyExists is true only when the key appears in this file's text. With a sub-name, it checks
    // that entry alone.
    EXPECT_TRUE(now.KeyExists("weight"));
    EXPECT_TRUE(now.KeyExists("weight", "n1"));
    EXPECT_FALSE(now.KeyExists("weight", "n2"));
    EXPECT_FALSE(now.KeyExists("ratio"));
    // KeyDeleted means present in old and absent now. name was added, not deleted, so it answers
    // false.
    EXPECT_TRUE(now.KeyDeleted("hosts", &old));
    EXPECT_FALSE(now.KeyDeleted("num", &old));
    EXPECT_FALSE(now.KeyDeleted("name", &old));
}

// added and removed record whether the callback saw no old file or no new file.
struct Event {
    std::string file;
    bool added, removed;
};

TEST_F(ConfigSectionTest, SingleFileAddModifyRemove) {
    std::vector<Event> events;
    uint32_t maxfds_seen = 0;
    ConfigSection settings(
        "settings.cfg", 30,
        [&](ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
            // On removal only old is set, so the name comes from whichever file is present.
            events.push_back({(now ? now : old)->Name(), old == nullptr, now == nullptr});
            if (now) {
                maxfds_seen = now->GetUInt("rest!maxfds");
                if (old) {
                    EXPECT_TRUE(now->Changed("rest!maxfds", old));
                }
            }
        },
        true, true, &registry_);
    UIntConfigKey maxfds(settings, "rest!maxfds", 1048576);
    EXPECT_EQ(settings.Path(dir_), dir_ + "/conf/settings.cfg");

    std::string path = Conf("settings.cfg");
    EXPECT_EQ(settings.CheckForNewConfig(dir_), 0) << "no file yet";

    Write(path, "rest!maxfds 99\nunknown!key x\n");
    // Each write gets a distinct past time, so its modification time differs from the one last
    // recorded and the next scan sees a change whatever the size.
    SetMTime(path, time(nullptr) - 100);
    // The result counts files added, modified or removed in this scan.
    EXPECT_EQ(settings.CheckForNewConfig(dir_), 1);
    EXPECT_EQ(maxfds_seen, 99u);
    ASSERT_NE(settings.GetFile("settings.cfg"), nullptr);
    // The fifth constructor argument is true, so the unknown key yields no error.
    EXPECT_TRUE(settings.GetFile("settings.cfg")->Errors().empty()) << "unknown keys ignored";
    EXPECT_EQ(log_.Count("Configuration file added"), 1);

    EXPECT_EQ(settings.CheckForNewConfig(dir_), 0) << "unchanged file is not re-read";

    Write(path, "rest!maxfds 4096\n");
    SetMTime(path, time(nullptr) - 50);
    EXPECT_EQ(settings.CheckForNewConfig(dir_), 1);
    EXPECT_EQ(maxfds_seen, 4096u);
    EXPECT_EQ(log_.Count("Configuration file modified"), 1);

    ASSERT_EQ(unlink(path.c_str()), 0);
    // Removal counts as one change. The file is dropped, and the callback gets a null new file.
    EXPECT_EQ(settings.CheckForNewConfig(dir_), 1);
    EXPECT_EQ(settings.GetFile("settings.cfg"), nullptr);

    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].added);
    EXPECT_FALSE(events[1].added || events[1].removed);
    EXPECT_TRUE(events[2].removed);
    for (const Event& e : events) EXPECT_EQ(e.file, "settings.cfg");
}

TEST_F(ConfigSectionTest, DirectoryOfFiles) {
    std::vector<Event> events;
    ConfigSection pools(
        "pools", 10,
        [&](ConfigSection&, const ConfigFile* now, const ConfigFile* old) {
            events.push_back({(now ? now : old)->Name(), old == nullptr, now == nullptr});
        },
        true, false, &registry_);
    IntConfigKey num(pools, "num", 0);
    std::string d = Conf("pools");
    std::filesystem::create_directories(d + "/subdir");
    Write(d + "/b", "num 2\n");
    Write(d + "/a", "num 1\n");
    Write(d + "/.hidden", "num 3\n");
    Write(d + "/..dots", "num 4\n");

    // Only a and b are read: names starting with '.' and the subdirectory are skipped. a is
    // reported before b although b was written first.
    EXPECT_EQ(pools.CheckForNewConfig(dir_), 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].file, "a");
    EXPECT_EQ(events[1].file, "b");
    EXPECT_EQ(pools.GetFile("b")->GetInt("num"), 2);
    EXPECT_EQ(pools.GetFile(".hidden"), nullptr);
    EXPECT_EQ(pools.GetFile("subdir"), nullptr);

    ASSERT_EQ(unlink((d + "/a").c_str()), 0);
    events.clear();
    EXPECT_EQ(pools.CheckForNewConfig(dir_), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].file, "a");
    EXPECT_TRUE(events[0].removed);
    EXPECT_EQ(pools.Files().size(), 1u);
}

TEST_F(ConfigSectionTest, WithoutDirFlagADirectoryIsNoFile) {
    // With the fourth argument false, a directory at the path is not read at all.
    ConfigSection section("pools", 10, nullptr, false, false, &registry_);
    std::filesystem::create_directories(Conf("pools"));
    Write(Conf("pools/a"), "x 1\n");
    EXPECT_EQ(section.CheckForNewConfig(dir_), 0);
    EXPECT_TRUE(section.Files().empty());
}

TEST_F(ConfigSectionTest, SameSizeRewriteDetection) {
    // Modification times are compared in whole seconds, so a rewrite of the
    // same size that keeps the recorded time is only caught while it is
    // recent relative to the previous scan.
    struct Case {
        const char* what;
        time_t age;  // seconds before now of the (kept) modification time
        bool reread;
    };
    const Case cases[] = {
        {"written in the scan's second", 0, true},
        {"written long before the scan", 100, false},
    };
    for (const Case& c : cases) {
        ConfigSection section("settings.cfg", 30, nullptr, true, true, &registry_);
        IntConfigKey num(section, "num", 0);
        std::string path = Conf("settings.cfg");
        // The rewrite has the same length, "num 1\n" versus "num 2\n", and keeps the modification
        // time, so only recency can reveal it.
        time_t mtime = time(nullptr) - c.age;
        Write(path, "num 1\n");
        SetMTime(path, mtime);
        ASSERT_EQ(section.CheckForNewConfig(dir_), 1) << c.what;

        Write(path, "num 2\n");
        SetMTime(path, mtime);
        EXPECT_EQ(section.CheckForNewConfig(dir_), c.reread ? 1 : 0) << c.what;
        EXPECT_EQ(section.GetFile("settings.cfg")->GetInt("num"), c.reread ? 2 : 1) << c.what;
        // Removing the file gives the next case a fresh start.
        unlink(path.c_str());
    }
}

TEST_F(ConfigSectionTest, UnreadableFileKeepsLastGoodVersion) {
    struct Case {
        const char* what;
        std::string target;  // what the file becomes: a symbolic link to this
        std::string message;
        std::string tag;
    };
    const std::string path = Conf("settings.cfg");
    // A dangling link and a link whose read fails are both unreadable. Each must keep the last
    // good file, skip the callback and be logged once with its specific tag.
    const Case cases[] = {
        {"dangling link", dir_ + "/nothing-here",
         "Soft link " + path + " points to a non-existing file", "confexamerr"},
        // Reading this process's memory at offset 0 always fails with EIO.
        {"read error", "/proc/self/mem", "Error reading " + path, "confreaderr"},
    };
    for (const Case& c : cases) {
        // Clearing the captured lines makes the counts per case.
        log_.lines.clear();
        int notified = 0;
        ConfigSection section(
            "settings.cfg", 30,
            [&](ConfigSection&, const ConfigFile*, const ConfigFile*) { ++notified; }, true, true,
            &registry_);
        IntConfigKey num(section, "num", 0);
        Write(path, "num 7\n");
        ASSERT_EQ(section.CheckForNewConfig(dir_), 1);

        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
        // Two failing scans in a row. The second must neither change anything nor log again.
        EXPECT_EQ(section.CheckForNewConfig(dir_), 0) << c.what;
        EXPECT_EQ(section.CheckForNewConfig(dir_), 0) << c.what;
        ASSERT_NE(section.GetFile("settings.cfg"), nullptr) << c.what;
        EXPECT_EQ(section.GetFile("settings.cfg")->GetInt("num"), 7) << c.what;
        EXPECT_EQ(notified, 1) << c.what;
        EXPECT_EQ(log_.Count(c.message), 1) << c.what << ": not logged twice in a row";
        for (const Logged& l : log_.lines)
            if (l.text == c.message) {
                EXPECT_EQ(l.tags, (std::vector<std::string>{"conferror", c.tag}));
            }

        // Once the file is good again, a new failure is logged again.
        unlink(path.c_str());
        Write(path, "num 8\n");
        EXPECT_EQ(section.CheckForNewConfig(dir_), 1) << c.what;
        EXPECT_EQ(section.GetFile("settings.cfg")->GetInt("num"), 8) << c.what;
        unlink(path.c_str());
        ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
        // The result is not checked here; only the renewed log message matters.
        section.CheckForNewConfig(dir_);
        EXPECT_EQ(log_.Count(c.message), 2) << c.what;
        unlink(path.c_str());
    }
}

TEST_F(ConfigSectionTest, ReadsFilesLargerThanOneBlock) {
    ConfigSection section("settings.cfg", 30, nullptr, true, false, &registry_);
    IntConfigKey num(section, "num", 0);
    std::string text;
    while (text.size() < 200000) text += "# padding padding padding padding padding\n";
    text += "num 42\n";
    Write(Conf("settings.cfg"), text);
    ASSERT_EQ(section.CheckForNewConfig(dir_), 1);
    const ConfigFile* file = section.GetFile("settings.cfg");
    EXPECT_EQ(file->Text().size(), text.size());
    EXPECT_EQ(file->GetInt("num"), 42);
}

TEST_F(ConfigSectionTest, ErrorReportingAndLogging) {
    ConfigSection section("pools", 10, nullptr, true, false, &registry_);
    IntConfigKey num(section, "num", 0);
    std::filesystem::create_directories(Conf("pools"));
    Write(Conf("pools/p1"), "bogus 1\nnum x\n");
    Write(Conf("pools/p2"), "num 3\n");
    section.CheckForNewConfig(dir_);

    std::string out;
    // New errors are appended as "file: text" lines, in file and line order, and counted. p2 has
    // none.
    EXPECT_EQ(section.ReportErrors(out, true), 2);
    EXPECT_EQ(out, "p1: Line 1: Unknown config key 'bogus'\np1: Invalid value 'x' for key 'num'\n");
    // Errors already reported are not reported again when only new ones are asked for. Asking for
    // all reports them again.
    EXPECT_EQ(section.ReportErrors(out, true), 0);
    std::string all;
    EXPECT_EQ(section.ReportErrors(all, false), 2);

    // Having been reported does not stop LogNewErrors from logging them. Each is logged once
    // across both calls, tagged conferror plus its own tag.
    section.LogNewErrors();
    section.LogNewErrors();
    EXPECT_EQ(log_.Count("Line 1: Unknown config key 'bogus'"), 1);
    ASSERT_EQ(log_.Count("Invalid value 'x' for key 'num'"), 1);
    for (const Logged& l : log_.lines)
        if (l.text == "Invalid value 'x' for key 'num'") {
            EXPECT_EQ(l.tags, (std::vector<std::string>{"conferror", "invalidval"}));
        }
}

TEST_F(ConfigSectionTest, KeyExistsAnywhereLooksAcrossTheSection) {
    ConfigSection section("pools", 10, nullptr, true, false, &registry_);
    IntConfigKey num(section, "num", 0);
    IntConfigKey other(section, "other", 0);
    std::filesystem::create_directories(Conf("pools"));
    Write(Conf("pools/p1"), "num 1\n");
    Write(Conf("pools/p2"), "other 1\n");
    section.CheckForNewConfig(dir_);
    const ConfigFile* p1 = section.GetFile("p1");
    EXPECT_FALSE(p1->KeyExists("other"));
    // KeyExistsAnywhere also looks in the section's other files. KeyExists looks only in this one.
    EXPECT_TRUE(p1->KeyExistsAnywhere("other"));
    EXPECT_FALSE(p1->KeyExistsAnywhere("nosuch"));
}

TEST_F(ConfigSectionTest, RegistryOrdersSectionsAndNotifiesOnce) {
    std::vector<std::string> order;
    auto note = [&](ConfigSection& s, const ConfigFile*, const ConfigFile*) {
        order.push_back(s.Name());
    };
    ConfigSection late("late.cfg", 50, note, true, true, &registry_);
    ConfigSection early("early.cfg", 5, note, true, true, &registry_);
    // Init orders the sections by their number, so early (5) comes before late (50) whatever the
    // order of construction.
    ConfigSection::Init(&registry_);
    ASSERT_EQ(registry_.Sections().size(), 2u);
    EXPECT_EQ(registry_.Sections()[0], &early);

    int global = 0;
    registry_.globalnotify = [&] { ++global; };
    registry_.validatelocation = [](std::string_view loc) { return !loc.empty(); };
    // The validatelocation hook refuses an empty location, and SetLocation answers -1.
    EXPECT_EQ(registry_.SetLocation(""), -1);
    ASSERT_EQ(registry_.SetLocation(dir_), 0);
    // After the first accepted change, previouslocation holds the default it replaced.
    EXPECT_EQ(registry_.previouslocation, ConfigSection::DEFAULT_LOCATION);

    Write(Conf("late.cfg"), "x 1\n");
    Write(Conf("early.cfg"), "x 1\n");
    // The registry scan visits sections in order, so callbacks run early first. globalnotify runs
    // once for a scan with two changes and not at all for a scan with none.
    EXPECT_EQ(registry_.CheckForNewConfig(), 2);
    EXPECT_EQ(order, (std::vector<std::string>{"early.cfg", "late.cfg"}));
    EXPECT_EQ(global, 1);
    EXPECT_EQ(registry_.CheckForNewConfig(), 0);
    EXPECT_EQ(global, 1);
}

TEST_F(ConfigSectionTest, DefaultLocationExpandsTheInstallationRoot) {
    std::filesystem::create_directories(dir_ + "/brix/conf");
    Write(dir_ + "/brix/conf/settings.cfg", "num 5\n");
    const char* saved = getenv("VORNHOME");
    std::string saved_value = saved ? saved : "";
    // With VORNHOME set to dir_ plus a slash, the default location resolves to dir_/brix, so
    // CheckForNewConfig with no argument reads the file written above.
    setenv("VORNHOME", (dir_ + "/").c_str(), 1);
    ConfigSection section("settings.cfg", 30, nullptr, true, true, &registry_);
    IntConfigKey num(section, "num", 0);
    EXPECT_EQ(section.CheckForNewConfig(), 1);
    // The environment is restored before the ASSERT below, so a failing assertion cannot leave
    // VORNHOME changed.
    if (saved)
        setenv("VORNHOME", saved_value.c_str(), 1);
    else
        unsetenv("VORNHOME");
    ASSERT_NE(section.GetFile("settings.cfg"), nullptr);
    EXPECT_EQ(section.GetFile("settings.cfg")->GetInt("num"), 5);
}

}  // namespace
}  // namespace vorn
