/*
 * Builds and destroys the module from sets of synthetic ROM files and checks what callers see
 * afterwards: the model, its name, the status text and the active module pointer. A built module
 * decides the name; without one, the prediction from the ROM files noted so far does. One module
 * exists at a time, so a test that needs another set must destroy the first. The last two tests
 * cover raised errors, with and without a recovery point to return to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "synth/common/sample_rate/src_escape.hpp"
#include "synth/cm64/tests/kit/cm64_module_fixture.hpp"

namespace {

using cm64_kit::Mt32Reverb;
using cm64_kit::RomFile;

class Cm64Lifecycle : public cm64_test::ModuleTest {
protected:
    static RomFile row_file(const char* name, size_t row) { return {name, cm64_kit::playable_roms().rows[row]}; }

    // Clears first, so that the prediction rests on these files alone and not on those noted by an
    // earlier step.
    static void note_presence(const std::vector<RomFile>& files) {
        cm64_clear_rom_presence();
        for (const RomFile& f : files) cm64_note_rom_file(f.bytes);
    }
};

TEST_F(Cm64Lifecycle, EachModelBuildsFromItsSetWithItsNote) {
    struct Case {
        const char* name;
        std::vector<RomFile> files;
        Cm64Model model;
        const char* model_name;
        const char* note;
    };
    const Case cases[] = {
        {"CM-32L", cm64_kit::cm32l_files(), Cm64Model::Cm32l, "CM-32L", ""},
        {"MT-32 own reverb", cm64_kit::mt32_files(Mt32Reverb::Own), Cm64Model::Mt32, "MT-32",
         "MT-32 control v1.07, reverb MT-32 ROM"},
        {"MT-32 CM-32L reverb", cm64_kit::mt32_files(Mt32Reverb::Cm32l), Cm64Model::Mt32, "MT-32",
         "MT-32 control v1.07, reverb CM-32L ROM"},
        {"MT-32 no reverb", cm64_kit::mt32_files(Mt32Reverb::None), Cm64Model::Mt32, "MT-32",
         "MT-32 control v1.07, reverb none"},
        {"CM-64", cm64_kit::cm64_files(), Cm64Model::Cm64, "CM-64", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, cm64_create would keep the module of the case before and still report
        // success.
        cm64_destroy();
        ASSERT_TRUE(create(c.files)) << message_;
        EXPECT_TRUE(cm64_module_exists());
        EXPECT_EQ(module().model, c.model);
        EXPECT_STREQ(cm64_model_name(), c.model_name);
        EXPECT_EQ(cm64_model_is_cm64(), c.model == Cm64Model::Cm64);
        EXPECT_EQ(cm64_status_text(), c.note);
        // The filter is 145 samples long: it needs 144 earlier frames, and 145 + 32 for one block
        // gives the silent limit of 177.
        EXPECT_EQ(module().converter.history_frames, 144u);
        EXPECT_EQ(module().silent_limit, 177u);
        EXPECT_EQ(module().output_rate, 48000.0);
    }
}

// Success here means that a module exists, not that this set was used, so neither the message
// pointer nor the status text may change.
TEST_F(Cm64Lifecycle, CreateWhileAModuleExistsChangesNothing) {
    ASSERT_TRUE(create(cm64_kit::mt32_files(Mt32Reverb::None)));
    Cm64Module* first = cm64_active_module();
    const char* text = "untouched";
    // A set that would fail with a note of its own, were it looked at.
    EXPECT_TRUE(cm64_create(cm64_kit::rom_set_of({row_file("p", 5)}), {}, &text));
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(cm64_active_module(), first);
    EXPECT_EQ(module().model, Cm64Model::Mt32);
    EXPECT_EQ(cm64_status_text(), "MT-32 control v1.07, reverb none");
}

// The failure is reported twice: the message begins with the general reason, and the status text,
// readable with no module, names the ROM that is missing.
TEST_F(Cm64Lifecycle, ACm32pProgramRomAloneIsNoModel) {
    EXPECT_FALSE(create({row_file("p", 5)}));
    EXPECT_EQ(message_.rfind("No ROMs for CM-64 (", 0), 0u) << message_;
    EXPECT_EQ(cm64_status_text(), "CM-32P ROMs found but not a CM-64: CM-32L control ROM (64 KiB) not found");
    EXPECT_FALSE(cm64_module_exists());
    EXPECT_EQ(cm64_active_module(), nullptr);
}

TEST_F(Cm64Lifecycle, ACm32lSetWhoseReverbDoesNotBuildGivesNoModule) {
    cm64_kit::SyntheticRoms roms = cm64_kit::playable_roms();
    roms.rows[1] = cm64_kit::random_image(32767, 9);  // known as the reverb ROM, one byte short
    // Makes the short image count as the reverb ROM. The set is then recognised as a CM-32L and
    // fails only while being built, and that must leave no active module.
    cm64_kit::ScopedDigests digests(roms);
    std::vector<RomFile> files = cm64_kit::cm32l_files();
    files[2].bytes = roms.rows[1];
    EXPECT_FALSE(create(files));
    EXPECT_EQ(message_, "CM-32L ROMs could not be loaded");
    EXPECT_FALSE(cm64_module_exists());
    EXPECT_EQ(cm64_active_module(), nullptr);
    EXPECT_STREQ(cm64_model_name(), "CM-64");  // nothing built, nothing noted
}

TEST_F(Cm64Lifecycle, ACardLoadIsOnlyForACm64AndStartsItFromZero) {
    for (const auto& files : {cm64_kit::cm32l_files(), cm64_kit::mt32_files(Mt32Reverb::None)}) {
        cm64_destroy();
        ASSERT_TRUE(create(files));
        // A refused load must leave the very same module in place, hence the comparison of
        // pointers.
        Cm64Module* before = cm64_active_module();
        const uint8_t card[] = {1, 2, 3};
        EXPECT_FALSE(cm64_load_card(card));
        EXPECT_EQ(cm64_active_module(), before);
    }
    cm64_destroy();
    EXPECT_FALSE(cm64_load_card({}));

    ASSERT_TRUE(create(cm64_kit::cm64_files())) << message_;
    // One note is playing and another still waits in the queue, so the zeros checked below come
    // from the load and not from an unused module.
    send({0x91, 69, 100});
    render(960);
    send({0x91, 72, 100});
    ASSERT_FALSE(module().queue.empty());
    ASSERT_TRUE(cm64_load_card({}));
    // Fetched after the load, so the checks hold whether the load reuses the module object or
    // replaces it.
    const Cm64Module& m = module();
    EXPECT_EQ(m.model, Cm64Model::Cm64);
    EXPECT_TRUE(m.queue.empty());
    EXPECT_TRUE(m.events.empty());
    EXPECT_EQ(m.store_fill, 0u);
    EXPECT_EQ(m.engine_clock, 0u);
    EXPECT_EQ(m.frames_out, 0u);
    EXPECT_EQ(m.la->sample_clock, 0u);
    // 288 floats are 144 stereo frames of silence, and position 144 lies just past them.
    EXPECT_EQ(m.converter.history.size(), 2 * 144u);
    EXPECT_EQ(m.converter.position, 144.0);
    for (float v : m.converter.history) EXPECT_EQ(v, 0.0f);
}

TEST_F(Cm64Lifecycle, AfterDestroyTheNameIsThePredictedModels) {
    ASSERT_TRUE(create(cm64_kit::cm32l_files()));
    note_presence(cm64_kit::mt32_files(Mt32Reverb::None));
    EXPECT_STREQ(cm64_model_name(), "CM-32L");  // the built model wins over the prediction
    EXPECT_TRUE(cm64_rom_set_changed());
    cm64_destroy();
    EXPECT_FALSE(cm64_module_exists());
    EXPECT_STREQ(cm64_model_name(), "MT-32");
    EXPECT_FALSE(cm64_model_is_cm64());
    // With no module there is nothing to compare the prediction with, so the set counts as
    // unchanged.
    EXPECT_FALSE(cm64_rom_set_changed());
    cm64_clear_rom_presence();
    EXPECT_STREQ(cm64_model_name(), "CM-64");
    EXPECT_TRUE(cm64_model_is_cm64());  // nothing predicted: the full module is offered
    EXPECT_FALSE(cm64_rom_set_changed());
}

// A change needs a built model and a different predicted one; no prediction, or the same model
// predicted, is no change.
TEST_F(Cm64Lifecycle, TheRomSetChangesOnlyForAnotherPredictedModel) {
    ASSERT_TRUE(create(cm64_kit::cm32l_files()));
    EXPECT_FALSE(cm64_rom_set_changed());  // nothing predicted
    note_presence(cm64_kit::cm32l_files());
    EXPECT_FALSE(cm64_rom_set_changed());
    note_presence(cm64_kit::cm64_files());
    EXPECT_TRUE(cm64_rom_set_changed());
}

// 159 characters and the ending zero make 160 bytes. The letters run through the alphabet so that
// a shifted copy would not match.
TEST(Cm64RaiseError, ARaisedMessageIsKeptAsItsFirst159Characters) {
    std::string message(200, 'x');
    for (size_t i = 0; i < message.size(); ++i) message[i] = char('a' + i % 26);
    char error[kSrcErrorTextBytes];
    EXPECT_FALSE(src_run_setup(error, [&] { cm64_raise_error(message.c_str()); }));
    EXPECT_EQ(std::string(error), message.substr(0, 159));
}

// EXPECT_DEATH runs the lambda in a child process and looks for the text in its stderr. An
// exception that tries to leave a noexcept function ends the process, so it cannot reach the
// framework's handlers.
TEST(Cm64RaiseError, WithNoRecoveryPointTheProgramStopsWithTheMessage) {
    // Outside the test framework's own catching, as on the module thread.
    EXPECT_DEATH([]() noexcept { cm64_raise_error("SRC ratio"); }(), "SRC ratio");
}

}  // namespace
