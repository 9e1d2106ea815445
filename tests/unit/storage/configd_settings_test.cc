/*
 * Checks the settings table of the daemon: each row's default text must parse back as its schema
 * default, and a scan reads the values from settings.cfg, brixs/<local traffic manager> and
 * security under a conf directory. Each scan updates the snapshot first and then calls the
 * reactions registered with SetReactions, passing which reaction flags the changed rows ask for.
 * The reactions and the local traffic manager's name are set once for the suite, before any scan.
 */
#include "storage/configd_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "foundation/config_value.h"
#include "foundation/rest_error.h"
#include "resource/config_metadata.h"
#include "resource/property_metadata.h"

namespace vorn {
namespace {

// The invariant the table exists for: the text the daemon runs with by
// default, once written to the file, is what the REST layer reads back as the
// schema's default (so it would never be written, and GET shows it as such).
TEST(ConfigDSettingsDefaults, EveryRowRunsWithWhatItsSchemaShowsAsDefault) {
    // Collects the keys so that a key declared by two rows fails the test.
    std::set<std::string_view> keys;
    for (const SettingRow& row : ConfigDSettings::Rows()) {
        SCOPED_TRACE(std::string(row.key));
        EXPECT_TRUE(keys.insert(row.key).second) << "declared twice";
        const PropertyMetadata* meta =
            ConfigDSettings::SchemaOf(row.file)->GetPropertyByStorage(row.key);
        // A row the schema does not know must not claim the schema's default.
        if (!meta) {
            EXPECT_NE(row.default_text, kSchemaDefault);
            continue;
        }
        const std::string text = ConfigDSettings::DefaultText(row.setting);
        if (text.empty()) continue;  // an empty value is never written
        RestErrorInfoStore errors;
        std::unique_ptr<ResourceProperty> value = meta->Create(text, errors);
        ASSERT_NE(value, nullptr) << text;
        EXPECT_TRUE(meta->IsDefault(value.get())) << text;
    }
}

TEST(ConfigDSettingsDefaults, StoredFormsReadAsTheRowsKind) {
    // Enumerations run with their stored value, sets as lists.
    EXPECT_EQ(ConfigDSettings::DefaultText(Setting::kAdminDHKeyLength), "2048");
    EXPECT_EQ(ConfigDSettings::AdminDHKeyLength(), 2048u);
    // By default REST binds to "*" and the control allow list is empty.
    EXPECT_EQ(ConfigDSettings::RestBindIPs(), std::vector<std::string>{"*"});
    EXPECT_EQ(ConfigDSettings::ControlAllow(), std::vector<std::string>{});
    EXPECT_EQ(ConfigDSettings::Default(Setting::kRestEnabled).GetKind(),
              ConfigValue::Kind::Boolean);
}

// The three files of a small installation, read through the table.
class ConfigDSettingsFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The third reaction is nullptr; only the settings and local traffic manager reactions are
        // recorded.
        ConfigDSettings::SetReactions(OnSettings, OnLocalTM, nullptr);
        ConfigDSettings::SetLocalTMName("tm1");
    }
    void SetUp() override {
        // mkdtemp replaces XXXXXX with a unique name, which is why the template is a writable
        // array.
        char tmpl[] = "/tmp/configd-settings-XXXXXX";
        root_ = mkdtemp(tmpl);
        conf_ = root_ + "/conf";
        mkdir(conf_.c_str(), 0755);
        // brixs holds one file per traffic manager; tm1 matches the name given to SetLocalTMName.
        mkdir((conf_ + "/brixs").c_str(), 0755);
        reported_.clear();
    }
    void TearDown() override {
        for (const char* f : {"/settings.cfg", "/brixs/tm1", "/security"})
            unlink((conf_ + f).c_str());
        rmdir((conf_ + "/brixs").c_str());
        rmdir(conf_.c_str());
        rmdir(root_.c_str());
        // Leaves the sections empty for the next test.
        ConfigDSettings::Scan(conf_);
    }
    void Write(const std::string& file, const std::string& text) {
        std::ofstream(conf_ + "/" + file) << text;
    }
    void Scan() { ConfigDSettings::Scan(conf_); }

    // Which reactions a change of the global settings or the local traffic
    // manager asked for.
    static void Record(ConfigDSettings::KeyChanged changed) {
        // Each reaction flag is tested on its own, and the ones a change asks for are added to
        // reported_.
        for (SettingReaction r : {SettingReaction::kStopWhenOff, SettingReaction::kFlushAuthCache,
                                  SettingReaction::kReapplyTLS, SettingReaction::kRestartNeeded,
                                  SettingReaction::kMoveListeners, SettingReaction::kRerouteLogs})
            if (ConfigDSettings::Changed(changed, r)) reported_.insert(r);
    }
    static void OnSettings(ConfigDSettings::KeyChanged changed) {
        Record(changed);
        // Keeps the value seen inside the reaction, to show the snapshot is updated before the
        // reactions are called.
        compress_min_in_reaction_ = ConfigDSettings::Current().HTTPCompressMin;
    }
    static void OnLocalTM(ConfigDSettings::KeyChanged changed) { Record(changed); }

    std::string root_, conf_;
    // static inline so the static reactions can reach it; SetUp clears it for each test.
    static inline std::set<SettingReaction> reported_;
    static inline unsigned compress_min_in_reaction_ = 0;
};

TEST_F(ConfigDSettingsFiles, SnapshotFollowsEveryScanBeforeTheReactions) {
    // Read before any file exists, so this is the value the daemon runs with by default.
    const unsigned by_default = ConfigDSettings::Snapshot().HTTPCompressMin;
    Write("settings.cfg", "rest!http_compress_min\t90\n");
    Scan();
    EXPECT_EQ(ConfigDSettings::Current().HTTPCompressMin, 90u);
    EXPECT_EQ(compress_min_in_reaction_, 90u);
    unlink((conf_ + "/settings.cfg").c_str());
    Scan();
    // Once the file is removed, the default comes back both in the snapshot and in the reaction.
    EXPECT_EQ(ConfigDSettings::Current().HTTPCompressMin, by_default);
    EXPECT_EQ(compress_min_in_reaction_, by_default);
}

TEST_F(ConfigDSettingsFiles, ValuesComeFromTheirFileElseTheDefault) {
    Write("settings.cfg",
          "rest!http_compress_min\t90\nadmin!support_tls1_3\tno\n"
          "admin!ssl_elliptic_curves\tX25519 P-256\n");
    Write("brixs/tm1", "rest!port\t9999\n");
    // A space-separated value is split into a list, as the ControlAllow check below shows.
    Write("security", "controlallow\t10.0.0.0/8 host.example\n");
    Scan();
    ASSERT_TRUE(ConfigDSettings::SettingsLoaded());
    ASSERT_TRUE(ConfigDSettings::LocalTMLoaded());

    struct Case {
        Setting setting;
        unsigned want;
    };
    // The third setting is in no file, so it must equal the row's default value.
    const Case numbers[] = {
        {Setting::kHTTPCompressMin, 90},
        {Setting::kRestPort, 9999},
        {Setting::kMaxHTTPHeaderLen,
         static_cast<const UIntConfigValue&>(ConfigDSettings::Default(Setting::kMaxHTTPHeaderLen))
             .Value()},
    };
    for (const Case& c : numbers)
        EXPECT_EQ(ConfigDSettings::GetUInt(c.setting), c.want)
            << ConfigDSettings::Row(c.setting).key;
    EXPECT_FALSE(ConfigDSettings::AdminSupportTLS1_3());
    EXPECT_EQ(ConfigDSettings::AdminEllipticCurves(),
              (std::vector<std::string>{"X25519", "P-256"}));
    EXPECT_EQ(ConfigDSettings::ControlAllow(),
              (std::vector<std::string>{"10.0.0.0/8", "host.example"}));

    // Without its file, a setting falls back to its default.
    unlink((conf_ + "/brixs/tm1").c_str());
    Scan();
    EXPECT_FALSE(ConfigDSettings::LocalTMLoaded());
    // The default text of the port row, parsed as a number.
    EXPECT_EQ(ConfigDSettings::RestPort(),
              std::stoul(ConfigDSettings::DefaultText(Setting::kRestPort)));
}

TEST_F(ConfigDSettingsFiles, ChangesAskForTheReactionsOfTheirRows) {
    Write("settings.cfg", "rest!http_compress_min\t90\n");
    Write("brixs/tm1", "rest!port\t9999\n");
    Scan();
    // Cleared so that the reactions of the set-up scan are not counted.
    reported_.clear();

    const std::string header_default = ConfigDSettings::DefaultText(Setting::kMaxHTTPHeaderLen);
    struct Case {
        const char* file;
        std::string text;
        std::set<SettingReaction> want;
    };
    // Each case is compared with the file content of the one before it. The third adds
    // support_tls1, asking for kReapplyTLS. The fourth drops http_compress_min, asking for
    // nothing, and adds auth_timeout and maxfds. Raising compress_min from 90 to 91 asks for no
    // reaction.
    const Case cases[] = {
        // Writing the default a setting already runs with is no change.
        {"settings.cfg",
         "rest!http_compress_min\t90\nrest!max_http_header_len\t" + header_default + "\n",
         {}},
        {"settings.cfg", "rest!http_compress_min\t91\n", {}},
        {"settings.cfg",
         "rest!http_compress_min\t91\nadmin!support_tls1\tyes\n",
         {SettingReaction::kReapplyTLS}},
        {"settings.cfg",
         "admin!support_tls1\tyes\nrest!auth_timeout\t7\nrest!maxfds\t200\n",
         {SettingReaction::kFlushAuthCache, SettingReaction::kRestartNeeded}},
        {"settings.cfg",
         "admin!support_tls1\tyes\nrest!auth_timeout\t7\nrest!maxfds\t200\n"
         "rest!enabled\tno\nauditlog!via_syslog\tyes\n",
         {SettingReaction::kStopWhenOff, SettingReaction::kRerouteLogs}},
        {"brixs/tm1",
         "rest!port\t9999\nrest!bindips\t127.0.0.1\n",
         {SettingReaction::kMoveListeners}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reported_.clear();
        Write(c.file, c.text);
        Scan();
        EXPECT_EQ(reported_, c.want);
    }
}

TEST_F(ConfigDSettingsFiles, MaxFDsNeverBelowOneHundred) {
    // The value is raised to at least 100: 5 becomes 100, while 100 and 4000 stay as written.
    for (auto [text, want] :
         {std::pair{"5", 100u}, std::pair{"100", 100u}, std::pair{"4000", 4000u}}) {
        Write("settings.cfg", std::string("rest!maxfds\t") + text + "\n");
        Scan();
        EXPECT_EQ(ConfigDSettings::MaxFDs(), want) << text;
    }
}

}  // namespace
}  // namespace vorn
