/*
 * Checks the settings menu as a table of items, and that using an item changes the stored
 * settings, the running system and settings.ini together. Tests look an item up by its label, call
 * its set, get or choices, and compare the result with app_settings, the posted job count, the
 * module host state and the file text. No machine runs here, so a job is judged by having been
 * posted, not by its effect. Lists that depend on files follow the data folder, which the fixture
 * empties of sound fonts and SC-55 dumps and scans again before a test.
 */
#include "frontend/settings_items.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "frontend/app_settings.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"
#include "host/control_api/job_queue.hpp"
#include "host/emulation/emulation_thread.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/roms/rom_store.hpp"

namespace frontend {
namespace {

using test::private_data_folder;
using test::settings_file_text;

// Keeps the list order and drops the values, so tests check values separately where they differ
// from the position.
std::vector<std::string> labels_of(const std::vector<Choice>& choices) {
    std::vector<std::string> labels;
    for (const Choice& c : choices) labels.push_back(c.label);
    return labels;
}

// Returns a reference into the list passed in, so that list must outlive it; settings_menu_items
// keeps one for the whole run. The label must match in full, which keeps "MIDI" apart from "MIDI
// VOL". An unknown label throws and fails the test.
const Item& item_named(const std::vector<Item>& items, const std::string& label) {
    for (const Item& item : items) {
        if (item.label == label) return item;
    }
    throw std::runtime_error("no item " + label);
}

class SettingsItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_app_settings();
        std::filesystem::remove_all(private_data_folder() + "/fluidsynth");
        std::filesystem::remove_all(private_data_folder() + "/sc55");
        mac::set_rom_root(private_data_folder());
        // The scan comes after the folders are removed and the root is set; otherwise the lists
        // would still name files from an earlier test.
        mac::scan_soundfonts_and_cards();
    }
};

TEST_F(SettingsItemsTest, ThirteenItemsInThreeSectionsWithTheirLists) {
    const std::vector<Item>& items = settings_menu_items();
    EXPECT_EQ(&items, &settings_menu_items()) << "one list for the run";
    struct Row {
        const char* section;
        const char* label;
        ItemKind kind;
    };
    const Row rows[] = {
        {"SYSTEM", "RESET", ItemKind::Action},      {"SYSTEM", "NMI RESET", ItemKind::Action},
        {"SYSTEM", "BOOT", ItemKind::Choices},      {"SYSTEM", "CPU", ItemKind::Choices},
        {"SYSTEM", "RAM", ItemKind::Choices},       {"SYSTEM", "FD FAST", ItemKind::Toggle},
        {"SYSTEM", "FD SPEED", ItemKind::Choices},  {"SYSTEM", "KEYBOARD", ItemKind::Choices},
        {"MIDI", "MIDI", ItemKind::Choices},        {"MIDI", "MIDI VOL", ItemKind::Slider},
        {"MIDI", "SC55 WAVE", ItemKind::Choices},   {"MIDI", "CM64 CARD", ItemKind::Choices},
        {"CONTROLLERS", "MODE", ItemKind::Choices},
    };
    // Fatal on purpose of the loop below, which indexes rows with the position in items and would
    // run past the table if the menu grew.
    ASSERT_EQ(items.size(), std::size(rows));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(items[i].section, rows[i].section);
        EXPECT_EQ(items[i].label, rows[i].label);
        EXPECT_EQ(items[i].kind, rows[i].kind);
    }
    using Labels = std::vector<std::string>;
    EXPECT_EQ(labels_of(item_named(items, "BOOT").choices()),
              (Labels{"STD", "SCSI0", "SCSI1", "SCSI2", "SCSI3", "SCSI4", "SCSI5", "SCSI6"}));
    EXPECT_EQ(item_named(items, "BOOT").choices().front().value, -1);
    EXPECT_EQ(labels_of(item_named(items, "CPU").choices()),
              (Labels{"10MHZ", "16MHZ", "25MHZ", "33MHZ", "50MHZ", "100MHZ", "200MHZ", "300MHZ", "NO WAIT"}));
    // NO WAIT stands last in the list but has value 0, so a list position must not be taken for
    // the value.
    EXPECT_EQ(item_named(items, "CPU").choices().back().value, 0);
    std::vector<Choice> ram = item_named(items, "RAM").choices();
    ASSERT_EQ(ram.size(), 13u);
    EXPECT_EQ(ram.front().label, "FROM SRAM");
    EXPECT_EQ(ram.front().value, 0);
    EXPECT_EQ(ram.back().label, "12MB");
    // Here too order and value part: NO WAIT is second with value 2, REAL third with value 1. The
    // value is what ends up in fdWait.
    std::vector<Choice> speed = item_named(items, "FD SPEED").choices();
    EXPECT_EQ(labels_of(speed), (Labels{"FAST", "NO WAIT", "REAL"}));
    EXPECT_EQ(speed[1].value, 2);
    EXPECT_EQ(speed[2].value, 1);
    EXPECT_EQ(labels_of(item_named(items, "KEYBOARD").choices()), (Labels{"JIS", "US"}));
    // Tests the choices member itself, without calling it; code that draws a toggle or slider must
    // not ask for its list.
    EXPECT_FALSE(item_named(items, "FD FAST").choices) << "a toggle has no list";
    const Item& volume = item_named(items, "MIDI VOL");
    EXPECT_EQ(volume.min, -24);
    EXPECT_EQ(volume.max, 24);
    EXPECT_EQ(volume.unit, "DB");
    EXPECT_FALSE(volume.choices);
}

// Jobs stay queued: no machine runs them here.
// Each item's set stores the field, applies it and writes settings.ini at once.
TEST_F(SettingsItemsTest, EverySettingIsStoredAppliedAndSaved) {
    const std::vector<Item>& items = settings_menu_items();
    Settings& s = app_settings();
    struct Case {
        const char* label;
        int value;
        std::function<bool()> stored;
        const char* line;
        // True when the new value reached the running system.
        std::function<bool(uint32_t jobs_before)> applied;
    };
    // Settings that reach the machine do so through the job queue, so a higher count than before
    // the set is the evidence.
    auto posted_job = [](uint32_t before) { return mac::jobs_posted() > before; };
    // FD FAST is given 5 to show that any nonzero value is stored as true and written as 1. For
    // MIDI VOL, 6 dB is a factor of 10^(6/20) = 1.99526, and times 65536 that is 130761.5, rounded
    // to 130762.
    const Case cases[] = {
        {"BOOT", 3, [&] { return s.boot == 3; }, "boot=3\n", posted_job},
        {"CPU", 25, [&] { return s.cpu == 25; }, "cpu=25\n", posted_job},
        {"RAM", 4, [&] { return s.ram == 4; }, "ram=4\n", posted_job},
        {"FD FAST", 5, [&] { return s.fdFast; }, "fdFast=1\n", [](uint32_t) { return mac::set_fd_fast(1) == 1; }},
        {"FD FAST", 0, [&] { return !s.fdFast; }, "fdFast=0\n", [](uint32_t) { return mac::set_fd_fast(0) == 0; }},
        {"FD SPEED", 1, [&] { return s.fdWait == 1; }, "fdWait=1\n", posted_job},
        {"KEYBOARD", 0, [&] { return !s.jis; }, "jis=0\n", posted_job},
        {"MIDI", 2, [&] { return s.midi == 2; }, "midi=2\n",
         [](uint32_t) { return mac::module_host_state().selected_kind == 2; }},
        // +6 dB doubles the modules' level: 1.995 in 16.16.
        {"MIDI VOL", 6, [&] { return s.midiVolume == 6; }, "midiVolume=6\n",
         [](uint32_t) { return mac::module_host_state().master_gain == 130762u; }},
        {"MODE", 1, [&] { return s.padMode == 1; }, "padMode=1\n", posted_job},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << " " << c.value);
        // Must be read before set, or the job that set posts would already be in the count and the
        // comparison would fail.
        const uint32_t jobs = mac::jobs_posted();
        item_named(items, c.label).set(c.value);
        EXPECT_TRUE(c.stored());
        // A toggle reads back as 0 or 1 and not as the number given: after set(5), get returns 1.
        EXPECT_EQ(item_named(items, c.label).get(), std::string(c.label) == "FD FAST" ? (c.value != 0) : c.value);
        EXPECT_TRUE(c.applied(jobs));
        // The expected text ends in a line break, so "cpu=25" cannot be satisfied by a longer
        // number such as 250.
        EXPECT_NE(settings_file_text().find(c.line), std::string::npos) << settings_file_text();
    }
}

TEST_F(SettingsItemsTest, NoWaitRunsAtTenMegahertzAndActionsSaveNothing) {
    const std::vector<Item>& items = settings_menu_items();
    uint32_t jobs = mac::jobs_posted();
    item_named(items, "CPU").set(0);
    EXPECT_EQ(app_settings().cpu, 0);
    EXPECT_EQ(mac::jobs_posted(), jobs + 1) << "one clock job";
    // The CPU change above wrote settings.ini. Without this reset the file would still exist and
    // the last check could not tell that the two actions save nothing.
    test::reset_app_settings();
    jobs = mac::jobs_posted();
    // The 7 has no meaning to an action: RESET and NMI RESET post one job apiece whatever they are
    // given.
    item_named(items, "RESET").set(7);
    item_named(items, "NMI RESET").set(0);
    EXPECT_EQ(mac::jobs_posted(), jobs + 2);
    EXPECT_FALSE(std::filesystem::exists(settings_path())) << "an action is no setting";
}

TEST_F(SettingsItemsTest, TheSoundFontIsStoredByNameAndAMissingNameShowsTheRom) {
    std::filesystem::create_directories(private_data_folder() + "/fluidsynth");
    for (const char* name : {"a.sf2", "b.sf2"}) test::write_text(private_data_folder() + "/fluidsynth/" + name, "x");
    // The new files show up in the choices after this scan. Values are positions in the scanned
    // list, with -1 for the ROM, so a.sf2 is 0 and b.sf2 is 1.
    mac::scan_soundfonts_and_cards();
    const Item& wave = item_named(settings_menu_items(), "SC55 WAVE");
    EXPECT_EQ(labels_of(wave.choices()), (std::vector<std::string>{"ROM", "a.sf2", "b.sf2"}));
    EXPECT_EQ(wave.get(), -1) << "an empty name is the ROM";

    // The position 1 is turned into the name "b.sf2" for the file, so a later change of the list
    // cannot make the setting point at another font.
    wave.set(1);
    EXPECT_EQ(app_settings().sc55WavesName, "b.sf2");
    EXPECT_EQ(mac::module_host_state().selected_soundfont, 1);
    EXPECT_NE(settings_file_text().find("sc55WavesName=b.sf2\n"), std::string::npos);
    EXPECT_EQ(wave.get(), 1);

    wave.set(-1);
    EXPECT_EQ(app_settings().sc55WavesName, "");
    EXPECT_EQ(mac::module_host_state().selected_soundfont, -1);

    // Writes the field directly, as a loaded file would. get looks the name up at each call and
    // must not write its -1 back, or the user's choice would be lost while the font is away.
    app_settings().sc55WavesName = "gone.sf2";
    EXPECT_EQ(wave.get(), -1) << "a name no longer listed shows the empty choice and stays";
    EXPECT_EQ(app_settings().sc55WavesName, "gone.sf2");
}

TEST_F(SettingsItemsTest, CardsNeedAFullCm64AndModulesNeedTheirFolders) {
    const std::vector<Item>& items = settings_menu_items();
    EXPECT_EQ(labels_of(item_named(items, "CM64 CARD").choices()), (std::vector<std::string>{"NONE"}));

    const Item& midi = item_named(items, "MIDI");
    app_settings().midi = 0;
    EXPECT_EQ(labels_of(midi.choices()), (std::vector<std::string>{"OFF"}));
    // A chosen module stays in the list without its folder, marked "(NO ROM)", so the current
    // setting always has an entry to show. With 0 chosen the list was just OFF.
    app_settings().midi = 2;
    EXPECT_EQ(labels_of(midi.choices()), (std::vector<std::string>{"OFF", "SC-88PRO (NO ROM)"}));
    // An empty folder is enough for SC-55 to be offered, and no new scan is needed: the same item
    // builds its list afresh at the next call.
    std::filesystem::create_directories(private_data_folder() + "/sc55");
    app_settings().midi = 0;
    std::vector<Choice> with_sc55 = midi.choices();
    ASSERT_EQ(with_sc55.size(), 2u);
    EXPECT_EQ(with_sc55[1].label, "SC-55");
    EXPECT_EQ(with_sc55[1].value, 1);
}

}  // namespace
}  // namespace frontend
